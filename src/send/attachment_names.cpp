#include "send/attachment_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/domain_names.h"
#include "base/nocase.h"
#include "send/header_folding.h"
#include "send/header_text.h"

namespace {

constexpr size_t line_limit = 76;
constexpr size_t piece_limit = 60;  // encoded text per continuation
constexpr size_t word_limit = 48;   // encoded text per word of name=, on lines of its own

// RFC 2231 attribute-char: printable ASCII but for blank, '*', '\'', '%'
// and the tspecials.
bool attribute_char(unsigned char c) { return c > 32 && c < 127 && !std::strchr("*'%()<>@,;:\\\"/[]?=", c); }

std::string percent_encoded(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (attribute_char(c)) {
            out += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

// Cuts encoded text (escapes of three characters starting with esc) into
// pieces of at most limit characters, never inside an escape and, for
// UTF-8, never before a continuation byte.
std::string::size_type cut_at(const std::string& text, size_t at, size_t limit, char esc, bool utf8)
{
    size_t stop = at;
    while (stop < text.size()) {
        size_t step = text[stop] == esc ? 3 : 1;
        if (stop - at + step > limit) break;
        stop += step;
    }
    size_t cut = stop;
    while (utf8 && cut >= at + 3 && cut < text.size() && text[cut] == esc) {
        unsigned value = static_cast<unsigned>(std::strtoul(text.substr(cut + 1, 2).c_str(), nullptr, 16));
        if (value < 0x80 || value > 0xBF) break;
        cut -= 3;
    }
    if (cut > at) stop = cut;
    return stop > at ? stop : at + 1;
}

bool is_utf8_name(const char* charset)
{
    return charset && (nocase_compare(charset, "utf-8") == 0 || nocase_compare(charset, "utf8") == 0);
}

}  // namespace

std::string type_name_parameter(const std::string& name, const char* charset)
{
    if (!has_non_ascii(name)) return "name=" + quoted_parameter(name);
    std::string word = phrase_word(charset, without_line_ends(name));
    size_t head = word.find("?Q?") + 3;
    std::string prefix = word.substr(0, head), text = word.substr(head, word.size() - head - 2);
    std::string out = "\r\n name=\"";
    for (size_t at = 0; at < text.size();) {
        size_t stop = cut_at(text, at, word_limit, '=', is_utf8_name(charset));
        if (at > 0) out += "\r\n ";
        out += prefix + text.substr(at, stop - at) + "?=";
        at = stop;
    }
    return out + "\"";
}

std::string disposition_name_parameters(const std::string& name, const char* charset, size_t prefix_length)
{
    if (!has_non_ascii(name)) return "; filename=" + quoted_parameter(name);
    std::string value = percent_encoded(without_line_ends(name));
    std::string lead = std::string(charset) + "''";
    if (prefix_length + 12 + lead.size() + value.size() <= line_limit) return "; filename*=" + lead + value;
    // On a line of its own; in pieces when even that is too short.
    if (1 + 10 + lead.size() + value.size() <= line_limit) return ";\r\n filename*=" + lead + value;
    std::string out;
    int n = 0;
    for (size_t at = 0; at < value.size(); ++n) {
        size_t stop = cut_at(value, at, piece_limit, '%', false);
        out += ";\r\n filename*" + std::to_string(n) + "*=" + (n == 0 ? lead : "") + value.substr(at, stop - at);
        at = stop;
    }
    return out;
}
