#include "send/attachment_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/domain_names.h"
#include "base/nocase.h"
#include "send/header_folding.h"
#include "send/header_text.h"

namespace {

constexpr size_t line_limit = 76;   // the one-piece "filename*=" keeps to this
constexpr size_t piece_limit = 60;  // encoded text per continuation, at most
constexpr size_t word_limit = 48;   // encoded text per word of name=, at most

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

// The length of the last physical line of text.
size_t last_line_length(const std::string& text)
{
    size_t end = text.rfind("\r\n");
    return end == std::string::npos ? text.size() : text.size() - end - 2;
}

// "; param" on the line when it fits, else ";" and param on a line of its own.
void append_parameter(std::string& line, const std::string& param)
{
    line += last_line_length(line) + 2 + param.size() <= fold_width ? "; " : ";\r\n ";
    line += param;
}

// The name as RFC 2231 continuations, each on a line of its own with room
// for the ';' after it: ";\r\n NAME*0*=lead..." ";\r\n NAME*1*=..." ...
std::string continuation_lines(const char* param, const std::string& lead, const std::string& value)
{
    std::string out;
    for (size_t at = 0, n = 0; at < value.size(); ++n) {
        std::string key = std::string(" ") + param + "*" + std::to_string(n) + "*=" + (n == 0 ? lead : "");
        size_t room = fold_width > key.size() + 1 ? fold_width - key.size() - 1 : 3;
        size_t stop = cut_at(value, at, room < piece_limit ? room : piece_limit, '%', false);
        out += ";\r\n" + key + value.substr(at, stop - at);
        at = stop;
    }
    return out;
}

// "param=" with the name as a quoted string when that fits on a line,
// else as continuations.
void append_ascii_name(std::string& line, const char* param, const std::string& name)
{
    std::string quoted = std::string(param) + "=" + quoted_parameter(name);
    if (1 + quoted.size() <= fold_width) append_parameter(line, quoted);
    else line += continuation_lines(param, "us-ascii''", percent_encoded(without_line_ends(name)));
}

}  // namespace

std::string attachment_type_line(const std::string& type, const std::string& name, const char* charset, bool binary)
{
    std::string line = "Content-Type: " + type;
    if (!has_non_ascii(name)) {
        append_ascii_name(line, "name", name);
    } else {
        // RFC 2047 words in a quoted string, on lines of their own: " name=\"",
        // a word and '"' with a ';' after it fit on the first.
        std::string word = phrase_word(charset, without_line_ends(name));
        size_t head = word.find("?Q?") + 3;
        std::string prefix = word.substr(0, head), text = word.substr(head, word.size() - head - 2);
        size_t room = std::string(" name=\"").size() + prefix.size() + 2 + 2 < fold_width
                          ? fold_width - std::string(" name=\"").size() - prefix.size() - 2 - 2
                          : 12;
        if (room > word_limit) room = word_limit;
        line += ";\r\n name=\"";
        for (size_t at = 0; at < text.size();) {
            size_t stop = cut_at(text, at, room, '=', is_utf8_name(charset));
            if (at > 0) line += "\r\n ";
            line += prefix + text.substr(at, stop - at) + "?=";
            at = stop;
        }
        line += "\"";
    }
    if (binary) append_parameter(line, "type=Binary");
    return line;
}

std::string attachment_disposition_line(const char* kind, const std::string& name, const char* charset)
{
    std::string line = std::string("Content-Disposition: ") + kind;
    if (!has_non_ascii(name)) {
        append_ascii_name(line, "filename", name);
        return line;
    }
    std::string value = percent_encoded(without_line_ends(name));
    std::string lead = std::string(charset) + "''";
    // On the line when it fits; else on a line of its own; else in pieces.
    if (line.size() + 12 + lead.size() + value.size() <= line_limit) return line + "; filename*=" + lead + value;
    if (1 + 10 + lead.size() + value.size() <= line_limit) return line + ";\r\n filename*=" + lead + value;
    return line + continuation_lines("filename", lead, value);
}
