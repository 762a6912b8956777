/*
 * Builds the Content-Disposition value of a download and ASCII forms of its file name.
 * ascii_file_name gives the quoted filename= fallback, and content_disposition adds a
 * percent-encoded filename* only when that fallback lost characters and the name is UTF-8.
 * percent_encoded serves both filename* and ascii_url_path, each with its own test of which bytes
 * stay.
 */
#include "engine/webmail/content_disposition.h"

#include <cstring>

#include "base/charset_convert.h"

namespace {

bool plain(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// RFC 5987's attr-char: sent as it is in an extended value.
bool attr_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && std::strchr("!#$&+-.^_`|~", c) != nullptr);
}

// text with every byte that keep does not admit as %XX.
std::string percent_encoded(const std::string& text, bool (*keep)(unsigned char))
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else {
            out += '%';
            // High nibble, then low: byte 0xC3 becomes "%C3".
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string ascii_file_name(const std::string& name)
{
    std::string out;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Continuation bytes (10xxxxxx) add nothing, so "é" (C3 A9) gives a single '_'.
        if (plain(c)) out += ch;
        else if ((c & 0xC0) != 0x80) out += '_';  // one for a whole UTF-8 character
    }
    return out;
}

std::string content_disposition(bool attachment, const std::string& name)
{
    std::string fallback = ascii_file_name(name);
    std::string value = std::string(attachment ? "attachment" : "inline") + "; filename=\"" + fallback + "\"";
    if (fallback != name && is_utf8(name.data(), name.size()))
        value += "; filename*=UTF-8''" + percent_encoded(name, attr_char);
    return value;
}

std::string ascii_url_path(const std::string& name)
{
    // Spaces and controls stay as they are; only bytes 0x80 and above are encoded.
    return percent_encoded(name, [](unsigned char c) { return c < 0x80; });
}
