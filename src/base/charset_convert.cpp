/*
 * Converts text between character sets with iconv, putting '?' for bytes it cannot convert, and
 * checks and writes UTF-8 by hand.
 */
#include "base/charset_convert.h"

#include <cerrno>
#include <iconv.h>

bool convert_charset(const char* from, const char* to, const char* text, size_t length, std::string& out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string result;
    result.reserve(length + length / 2 + 16);
    char block[4096];
    char* in = const_cast<char*>(text);
    size_t left = length;
    while (left > 0) {
        char* o = block;
        size_t room = sizeof block;
        size_t r = iconv(cd, &in, &left, &o, &room);
        result.append(block, static_cast<size_t>(o - block));
        // A result other than -1 means all input was converted, so left is 0 and the loop ends;
        // E2BIG only means the block is full, so it is emptied and tried again.
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // A byte that does not convert (or a sequence cut at the end).
        result.push_back('?');
        // Any other error turns one byte into one '?', skips it, and resets the converter's shift
        // state before going on.
        ++in;
        --left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* o = block;
    size_t room = sizeof block;
    // A call with no input writes the sequence that returns a stateful target to its initial
    // state.
    iconv(cd, nullptr, nullptr, &o, &room);
    result.append(block, static_cast<size_t>(o - block));
    iconv_close(cd);
    out.swap(result);
    return true;
}

bool is_utf8(const char* text, size_t length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        unsigned char c = p[i];
        size_t extra;
        // C0 and C1 could only encode code points below 0x80, so two-byte leads start at C2;
        // continuation bytes and F5 to FF cannot lead.
        if (c < 0x80) extra = 0;
        else if (c >= 0xc2 && c <= 0xdf) extra = 1;
        else if ((c & 0xf0) == 0xe0) extra = 2;
        else if (c >= 0xf0 && c <= 0xf4) extra = 3;
        else return false;
        if (extra > length - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((p[i + k] & 0xc0) != 0x80) return false;
        // No longer form than needed, no surrogate, nothing past U+10FFFF.
        unsigned char second = extra ? p[i + 1] : 0;
        // ED A0 80 would be U+D800, a surrogate, and F4 90 80 80 would be U+110000.
        if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second >= 0xa0) || (c == 0xf0 && second < 0x90) ||
            (c == 0xf4 && second >= 0x90))
            return false;
        i += extra + 1;
    }
    return true;
}

void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
