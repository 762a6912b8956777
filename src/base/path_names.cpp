#include "base/path_names.h"

#include <cstdio>
#include <string>

namespace {

bool continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first at most limit bytes of text, the cut moved back to the start
// of a UTF-8 character it would split (a byte sequence that is not UTF-8
// is cut where the limit says).
size_t character_cut(const char* text, size_t length, size_t limit)
{
    if (length <= limit) return length;
    size_t cut = limit;
    for (int back = 0; back < 4 && cut > 0 && continuation_byte(static_cast<unsigned char>(text[cut])); ++back) --cut;
    return continuation_byte(static_cast<unsigned char>(text[cut])) ? limit : cut;
}

}  // namespace

long last_separator(const char* path)
{
    long found = -1;
    for (long i = 0; path && path[i]; ++i)
        if (path[i] == '/' || path[i] == '\\') found = i;
    return found;
}

string dir_part(const char* path)
{
    long at = last_separator(path);
    if (at < 0) return string();
    return string(path, static_cast<size_t>(at));
}

string file_part(const char* path)
{
    if (!path) return string();
    long at = last_separator(path);
    return string(path + at + 1);
}

string fit_file_name(const string& name, size_t limit)
{
    const char* text = name.c_str();
    size_t length = name.length();
    if (length <= limit) return name;
    // The extension: from the last dot, not the first byte, a few bytes
    // long, with room left for some of the name before it.
    size_t extension = 0;
    for (size_t i = length; i-- > 1 && length - i <= max_kept_extension;)
        if (text[i] == '.') {
            extension = length - i;
            break;
        }
    // Some of the name stays before the extension, or the extension goes.
    if (extension == 1 || extension + 8 > limit) extension = 0;
    size_t stem = character_cut(text, length - extension, limit - extension);
    std::string fitted(text, stem);
    fitted.append(text + length - extension, extension);
    return string(fitted.data(), fitted.size());
}

string copy_file_name(unsigned long d, const string& name, size_t limit)
{
    char prefix[32];
    int n = std::snprintf(prefix, sizeof prefix, "Copy%lu_", d);
    size_t used = static_cast<size_t>(n);
    return string(prefix) + fit_file_name(name, limit > used ? limit - used : 1);
}
