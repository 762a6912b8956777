#include "send/header_folding.h"

#include <cctype>
#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Parts of "=?charset?Q?text?=" and what follows it without a blank (an
// address mode value ends its name word right at the '<' of the address).
bool split_encoded_word(const std::string& word, std::string& head, std::string& text, std::string& rest)
{
    if (word.size() < 8 || word.compare(0, 2, "=?") != 0) return false;
    size_t q = word.find('?', 2);
    if (q == std::string::npos || q + 3 > word.size() || word[q + 2] != '?') return false;
    char form = static_cast<char>(std::toupper(static_cast<unsigned char>(word[q + 1])));
    size_t end = word.find("?=", q + 3);
    if (form != 'Q' || end == std::string::npos) return false;
    head = word.substr(0, q + 3);
    text = word.substr(q + 3, end - (q + 3));
    rest = word.substr(end + 2);
    return true;
}

// The byte an "=XX" of quoted text stands for, or -1.
int escaped_byte(const std::string& text, size_t at)
{
    if (at + 2 >= text.size() || text[at] != '=') return -1;
    if (!std::isxdigit(static_cast<unsigned char>(text[at + 1])) || !std::isxdigit(static_cast<unsigned char>(text[at + 2])))
        return -1;
    return static_cast<int>(std::strtol(text.substr(at + 1, 2).c_str(), nullptr, 16));
}

// A line that holds encoded words keeps to 76 characters where it can
// (RFC 2047): a word that would run past that goes to a continuation line
// of its own, and a word too long for any line is split into words of at
// most 75 bytes, each after the first on a continuation line. A reader
// that unfolds drops the white space between adjacent words, so they
// decode to the same text. A word is never split inside an escape or
// inside a character's continuation bytes. Lines without encoded words,
// and lines that already fit, stay as they are.
constexpr size_t encoded_line_limit = 76, encoded_word_limit = 75;
constexpr size_t min_piece = 12;  // less room than this for a word's first piece: fold first

std::string fold_encoded_words(const std::string& line)
{
    if (line.find("=?") == std::string::npos) return line;
    std::string out;
    size_t column = 0, i = 0;
    bool line_has_word = false;  // the current line holds an encoded word
    while (i < line.size()) {
        size_t word_start = i;
        while (word_start < line.size() && is_blank(line[word_start])) ++word_start;
        size_t end = word_start;
        while (end < line.size() && !is_blank(line[end])) ++end;
        std::string blanks = line.substr(i, word_start - i), word = line.substr(word_start, end - word_start);
        i = end;
        std::string head, text, rest;
        bool encoded = split_encoded_word(word, head, text, rest) && head.size() + 2 + min_piece < encoded_word_limit;
        bool fits = column + blanks.size() + word.size() <= encoded_line_limit;
        if (!encoded || (fits && word.size() - rest.size() <= encoded_word_limit)) {
            // A plain word that would take a line with encoded words past
            // the limit starts the next line.
            if (!fits && !blanks.empty() && line_has_word) {
                out += "\r\n";
                column = 0;
                line_has_word = false;
            }
            out += blanks + word;
            column += blanks.size() + word.size();
            line_has_word = line_has_word || encoded;
            continue;
        }
        if (!blanks.empty() && column > 0 && column + blanks.size() + head.size() + 2 + min_piece > encoded_line_limit) {
            out += "\r\n";  // fold before the word: the blank starts the next line
            column = 0;
        }
        line_has_word = true;
        out += blanks;
        column += blanks.size();
        std::string charset = head.substr(2, head.size() - 5);
        for (char& ch : charset) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        bool utf8 = charset == "utf-8" || charset == "utf8";
        size_t at = 0;
        bool first = true;
        do {
            if (!first) {
                out += "\r\n ";
                column = 1;
            }
            size_t line_room = column < encoded_line_limit ? encoded_line_limit - column : 0;
            size_t word_room = line_room < encoded_word_limit ? line_room : encoded_word_limit;
            size_t room = word_room > head.size() + 2 + min_piece ? word_room - head.size() - 2 : min_piece;
            size_t stop = at;
            while (stop < text.size()) {
                size_t step = text[stop] == '=' ? 3 : 1;
                if (stop - at + step > room) break;
                stop += step;
            }
            // Back up so the next word starts a character (UTF-8 text
            // only: elsewhere every byte is a character).
            size_t cut = stop;
            while (utf8 && cut >= at + 3 && cut < text.size()) {
                int b = escaped_byte(text, cut);
                if (b < 0x80 || b > 0xBF) break;
                cut -= 3;
            }
            if (cut > at) stop = cut;
            if (stop == at && at < text.size()) stop = at + 1;
            out += head + text.substr(at, stop - at) + "?=";
            column += head.size() + (stop - at) + 2;
            first = false;
            at = stop;
        } while (at < text.size());
        out += rest;
        column += rest.size();
    }
    return out;
}

}  // namespace

namespace {

// Where the first line may fold at the earliest: after the first word of
// the value, so no line holds a field name alone.
size_t first_fold_position(const std::string& text, size_t end)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon >= end) return 1;
    size_t at = colon + 1;
    while (at < end && is_blank(text[at])) ++at;
    while (at < end && !is_blank(text[at])) ++at;
    return at;
}

// The blank to fold one physical line [start, end) at: the last in reach
// of the fold width, else the first after it (a word longer than a line
// stands alone); npos when none is left. lowest: the earliest place.
size_t fold_position(const std::string& text, size_t start, size_t end, size_t lowest)
{
    // A fold goes before a blank that follows a word, so no line is blanks alone.
    auto usable = [&](size_t p) { return is_blank(text[p]) && p > start && !is_blank(text[p - 1]); };
    for (size_t p = start + fold_width; p >= lowest && p > start; --p)
        if (usable(p)) return p;
    for (size_t p = start + fold_width + 1; p < end; ++p)
        if (p >= lowest && usable(p)) return p;
    return std::string::npos;
}

}  // namespace

bool fold_header_line(const std::string& line_in, std::string& out)
{
    std::string text = fold_encoded_words(line_in);
    std::string folded;
    folded.reserve(text.size() + text.size() / 32 + 2);
    // Each physical line (split words already stand on their own) is folded
    // before a blank into lines of at most the fold width where it can; a
    // continuation line begins with its blank. No line may pass the limit.
    for (size_t from = 0; from <= text.size();) {
        size_t end = text.find("\r\n", from);
        if (end == std::string::npos) end = text.size();
        size_t start = from;
        size_t lowest = from == 0 ? first_fold_position(text, end) : start + 1;
        while (end - start > fold_width) {
            size_t p = fold_position(text, start, end, lowest);
            if (p == std::string::npos) break;
            if (p - start > max_header_line) return false;
            folded.append(text, start, p - start);
            folded += "\r\n";
            start = p;
            lowest = start + 1;
        }
        if (end - start > max_header_line) return false;
        folded.append(text, start, end - start);
        folded += "\r\n";
        from = end + 2;
    }
    out += folded;
    return true;
}

std::string without_line_ends(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c != '\r' && c != '\n' && c != '\0') {
            out += c;
            continue;
        }
        while (i + 1 < value.size() && (value[i + 1] == '\r' || value[i + 1] == '\n' || value[i + 1] == '\0')) ++i;
        out += ' ';
    }
    return out;
}

std::string quoted_parameter(const std::string& value)
{
    std::string out = "\"";
    for (char c : without_line_ends(value)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}
