// A multipart request body of any bytes through the upload parser, read
// from a memory stream as from standard input. Files go to a folder the
// target names once; what an input stored is removed after it, so the disk
// never fills. Every field is "name=value", and a stored file lies in the
// input's own folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/heap_text.h"
#include "base/lists.h"
#include "engine/core/request_folder.h"
#include "engine/options/option_state.h"
#include "engine/webmail/upload_parser.h"

namespace {

const string& base_folder()
{
    static const string base = [] {
        char t[] = "/tmp/tavrin-upload-fuzz-XXXXXX";
        if (!mkdtemp(t)) std::abort();
        return string(t);
    }();
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The folder is named once; it is there only while an input runs, so
    // nothing is left behind when the run ends.
    const string& base = base_folder();
    mkdir(base.c_str(), 0700);
    // An empty stream cannot be opened: it reads as one of no bytes.
    static char nothing[1];
    FILE* in = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : fmemopen(nothing, 1, "rb");
    if (!in) return 0;
    UploadLimits limits;
    limits.file_bytes = 64 << 10;
    limits.field_bytes = 64 << 10;
    limits.fields = 64;
    ListOf fields;
    call_state().upload_folder.clear();
    parse_upload(static_cast<int64_t>(size), in, base, fields, limits);
    std::fclose(in);

    std::string folder = std::string(call_state().upload_folder.c_str()) + "/";
    int count = 0;
    ListOfIterator it(fields);
    void* item;
    for (int more = it.first(item); more; more = it.next(item)) {
        const char* field = static_cast<const char*>(item);
        const char* eq = std::strchr(field, '=');
        if (!eq) std::abort();
        ++count;
        if (std::strncmp(field, "tavrin_filename=", 16) == 0) {
            // Only the parser's own files are named, each a file of the folder.
            const char* path = field + 16;
            if (folder.size() < 2 || std::strncmp(path, folder.c_str(), folder.size()) != 0) std::abort();
            const char* name = path + folder.size();
            if (!*name || std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                std::abort();
            FILE* stored = std::fopen(path, "rb");
            if (!stored) std::abort();
            std::fclose(stored);
        }
    }
    if (count > limits.fields + 2) std::abort();  // a file adds three fields at once
    free_texts(fields);
    remove_upload_folder();
    rmdir(base.c_str());
    return 0;
}
