/*
 * At verbose levels above 1, writes the caller's source file and line to the report stream, then
 * returns remove_file's result for the path.
 */
#include "engine/core/remove_file_traced.h"

#include "base/text_stream.h"
#include "platform/paths.h"

int remove_file_traced(const char* path, int verbose, const char* source, int line)
{
    if (verbose > 1)
        report_stream << "REMOVE '" << path << "' file: " << source << " line: " << line << "\r\n";
    return remove_file(path);
}
