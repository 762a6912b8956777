#include "base/report_text.h"

#include <cstring>
#include <string>

namespace {

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// The length of the well-formed UTF-8 sequence at p (at most n bytes), or
// 0 when the bytes there are not one.
size_t utf8_sequence(const unsigned char* p, size_t n)
{
    unsigned char c = p[0];
    size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (n < length || p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf) return 0;
    return length;
}

// The offset of the first byte that must change, or n when none must.
size_t first_unsafe(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if (is_control(c)) return i;
            ++i;
            continue;
        }
        size_t length = utf8_sequence(p + i, n - i);
        if (length == 0) {
            if (c <= 0x9f) return i;  // a lone C1 byte
            ++i;                      // a byte of an 8-bit set
        } else if (c == 0xc2 && p[i + 1] <= 0x9f) {
            return i;  // U+0080 to U+009F
        } else {
            i += length;
        }
    }
    return n;
}

// The text with each unsafe character (one byte, or the two of U+0080 to
// U+009F) as '?'; from is the offset of the first.
string made_safe(const char* text, size_t length, size_t from)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    std::string out;
    out.reserve(length);
    for (size_t i = 0, unsafe = from;; unsafe = i + first_unsafe(p + i, length - i)) {
        out.append(text + i, unsafe - i);
        if (unsafe == length) break;
        out += '?';
        i = unsafe + (p[unsafe] == 0xc2 ? 2 : 1);
    }
    return string(out.data(), out.size());
}

}  // namespace

string report_safe(const char* text, size_t length)
{
    if (!text) return string();
    size_t from = first_unsafe(reinterpret_cast<const unsigned char*>(text), length);
    return from == length ? string(text, length) : made_safe(text, length, from);
}

string report_safe(const char* text) { return text ? report_safe(text, std::strlen(text)) : string(); }

// A value that needs no change is handed back itself, not copied (a
// header value may be hundreds of megabytes).
string report_safe(const string& text)
{
    size_t from = first_unsafe(reinterpret_cast<const unsigned char*>(text.c_str()), text.length());
    return from == text.length() ? text : made_safe(text.c_str(), text.length(), from);
}

string report_safe_reply(const char* reply)
{
    if (!reply) return string();
    size_t length = std::strlen(reply), end = length;
    if (end && reply[end - 1] == '\n') --end;
    if (end && reply[end - 1] == '\r') --end;
    return report_safe(reply, end) + string(reply + end, length - end);
}
