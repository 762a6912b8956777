// Reading encoded words (RFC 2047): "=?charset?B?...?=" and "=?charset?Q?...?="
// anywhere in a value, each converted to UTF-8; white space between two
// encoded words is not part of the text.
#include <cstring>
#include <string>

#include "base/base64.h"
#include "base/charset_convert.h"
#include "base/header_words.h"
#include "base/text_utils.h"

namespace {

// "=" and two hexadecimal digits is a byte; any other "=" stays as it is.
void decode_q(const char* p, const char* end, std::string& out)
{
    while (p < end) {
        char c = *p++;
        int high = c == '=' && end - p >= 2 ? hex_value(p[0]) : -1;
        int low = high >= 0 ? hex_value(p[1]) : -1;
        if (c == '_') {
            out.push_back(' ');
        } else if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            p += 2;
        } else {
            out.push_back(c);
        }
    }
}

bool only_blanks(const char* p, const char* end)
{
    for (; p < end; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
    return true;
}

// The word's bytes in UTF-8; false when its set is unknown (bytes kept).
bool to_utf8(const std::string& charset_field, const std::string& bytes, std::string& out)
{
    // "charset*language" (RFC 2231) names the set before the '*'.
    std::string charset = charset_field.substr(0, charset_field.find('*'));
    if (charset.empty()) return false;
    return convert_charset(charset.c_str(), "UTF-8", bytes.data(), bytes.size(), out);
}

}  // namespace

string decode_header_text(const char* text, string* last_charset)
{
    if (!text) return string();
    if (!std::strstr(text, "=?") || !std::strstr(text, "?=")) return string(text);
    std::string out;
    const char* p = text;
    const char* after_word = nullptr;  // the end of the last encoded word
    bool converted = false;
    std::string charset_seen;
    while (*p) {
        const char* start = std::strstr(p, "=?");
        if (!start) {
            out.append(p);
            break;
        }
        // Text between two encoded words that is only white space is dropped.
        if (!(after_word == p && only_blanks(p, start))) out.append(p, static_cast<size_t>(start - p));
        const char* charset = start + 2;
        const char* q = std::strchr(charset, '?');
        if (!q || !q[1] || q[2] != '?') return string(text);
        char kind = q[1];
        if (kind != 'B' && kind != 'b' && kind != 'Q' && kind != 'q') return string(text);
        charset_seen.assign(charset, static_cast<size_t>(q - charset));
        const char* word = q + 3;
        const char* word_end = std::strchr(word, '?');
        if (!word_end) word_end = word + std::strlen(word);
        std::string bytes;
        if (kind == 'B' || kind == 'b') bytes = base64_decode(word, static_cast<size_t>(word_end - word));
        else decode_q(word, word_end, bytes);
        std::string utf8;
        if (to_utf8(charset_seen, bytes, utf8)) {
            out += utf8;
            converted = true;
        } else {
            out += bytes;
        }
        p = word_end;
        if (p[0] == '?' && p[1] == '=') p += 2;
        else if (*p == '?') ++p;
        after_word = p;
    }
    if (last_charset) *last_charset = converted ? string("UTF-8") : string(charset_seen.c_str());
    return string(out.data(), out.size());
}
