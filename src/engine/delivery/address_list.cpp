/*
 * Reads a file line by line and joins the lines it keeps with commas, trimming trailing CR and
 * spaces from each.
 */
#include "engine/delivery/address_list.h"

#include <string>

#include "base/line_reader.h"

string read_address_list(const char* path, bool hash)
{
    LineReader reader(path, 1023);
    std::string line, joined;
    while (reader.next(line)) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // A first character of '\r' catches blank CRLF lines, because only the '\n' was removed.
        if (line.empty() || line[0] == '\r' || line[0] == '\\') continue;
        if (line[0] == '#' && !hash) continue;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // A line of only spaces is dropped after trimming. With hash off, "a@x\r\n", "# b" and
        // "c@y  " give "a@x,c@y".
        if (line.empty()) continue;
        if (!joined.empty()) joined.push_back(',');
        joined += line;
    }
    return string(joined.data(), joined.size());
}
