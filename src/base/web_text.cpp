/*
 * Escapes text for HTML and for URL query strings and decodes the latter, building each result in
 * a std::string and converting it once at the end.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_utils.h"

namespace {

string from_std(const std::string& s) { return string(s.data(), s.size()); }

}  // namespace

int hex_value(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

string html_escape(const char* text)
{
    std::string out;
    // A null text is treated as empty.
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(*p);
        }
    }
    return from_std(out);
}

string quote_reply_html(const char* text)
{
    std::string out;
    // The "&gt; " prefix starts the first line and follows each LF, so "a\nb" becomes "&gt;
    // a\n&gt; b"; a text ending in LF ends with a bare prefix.
    if (text && *text) out = "&gt; ";
    for (const char* p = text ? text : ""; *p; ++p) {
        out.push_back(*p);
        if (*p == '\n') out += "&gt; ";
    }
    return from_std(out);
}

string url_encode(const char* text, bool encode_all)
{
    static const char always[] = "\"%&'+<>";
    std::string out;
    char hex[4];
    for (const char* p = text ? text : ""; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ') {
            out.push_back('+');
        } else if (encode_all || std::strchr(always, c)) {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return from_std(out);
}

// A '%' without two hexadecimal digits after it is copied as it is.
string url_decode(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '+') {
            out.push_back(' ');
        } else if (*p == '%' && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(p[1]) * 16 + hex_value(p[2])));
            p += 2;
        } else {
            out.push_back(*p);
        }
    }
    return from_std(out);
}
