#include "send/text_file_facts.h"

#include <cstring>

#include "base/charset_convert.h"

namespace {

// How many bytes at the end of data (at most 3) begin a UTF-8 character
// that the next piece completes.
size_t incomplete_tail(const unsigned char* data, size_t n)
{
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char c = data[n - back];
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

}  // namespace

TextFileFacts scan_text_file(FILE* file)
{
    TextFileFacts facts;
    // A character cut by the end of a piece is checked with the next one.
    unsigned char piece[4096 + 3];
    size_t carried = 0, run = 0, n;
    while ((n = std::fread(piece + carried, 1, sizeof piece - carried, file)) > 0) {
        const unsigned char* fresh = piece + carried;
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = fresh[i];
            if (c == '\n') run = 0;
            else if (c != '\r' && ++run > 998) facts.overlong_line = true;
            if (c > 127) facts.non_ascii = true;
        }
        size_t have = carried + n;
        size_t tail = facts.utf8 ? incomplete_tail(piece, have) : 0;
        if (facts.utf8 && !is_utf8(reinterpret_cast<const char*>(piece), have - tail)) facts.utf8 = false;
        std::memmove(piece, piece + have - tail, tail);
        carried = tail;
    }
    // A character the file ends inside of is no UTF-8.
    if (carried) facts.utf8 = false;
    facts.read_failed = std::ferror(file) != 0;
    std::rewind(file);
    return facts;
}
