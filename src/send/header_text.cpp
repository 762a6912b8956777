#include "send/header_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/charset_convert.h"
#include "base/domain_names.h"
#include "base/header_words.h"
#include "base/quoted_printable.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Whether the text may stand as it is: ASCII, or UTF-8 where the message
// carries UTF-8 headers.
bool stands_as_is(const HeaderStyle& style, const std::string& text)
{
    if (!has_non_ascii(text) || !style.encode) return true;
    return style.utf8 && is_utf8(text.data(), text.size());
}

// The first '<' outside a quoted string, or npos.
size_t angle_outside_quotes(const std::string& s)
{
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (quoted && s[i] == '\\') ++i;
        else if (s[i] == '"') quoted = !quoted;
        else if (!quoted && s[i] == '<') return i;
    }
    return std::string::npos;
}

// The phrase as a reader shows it: quoted strings without their quotes and
// backslashes.
std::string unquoted(const std::string& phrase)
{
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < phrase.size(); ++i) {
        char c = phrase[i];
        if (quoted && c == '\\' && i + 1 < phrase.size()) out += phrase[++i];
        else if (c == '"') quoted = !quoted;
        else out += c;
    }
    return out;
}

// An unquoted phrase that holds a special character reads as something
// else (a comma starts another address): it is quoted.
std::string as_phrase(const std::string& phrase)
{
    if (phrase.find('"') != std::string::npos || phrase.find_first_of(",;:@[]\\") == std::string::npos)
        return phrase;
    std::string quoted = "\"";
    for (char c : phrase) {
        if (c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// "<a@b>" and whatever follows it, with the domain as A-labels unless the
// header may carry UTF-8.
std::string angle_address(const HeaderStyle& style, const std::string& part)
{
    size_t close = part.find('>');
    if (style.utf8 || close == std::string::npos) return part;
    std::string address = part.substr(1, close - 1), ascii;
    if (!address_to_ascii(address, ascii)) return part;
    return "<" + ascii + part.substr(close);
}

}  // namespace

std::string phrase_word(const char* charset, const std::string& text)
{
    int column = 1;
    string rest;
    string q = encode_quoted_printable(column, text.data(), text.size(), true, false, rest);
    std::string safe;
    const char* p = q.c_str();
    for (size_t i = 0; i < q.length(); ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '=') {  // an escape the encoder made: kept whole
            size_t n = i + 3 <= q.length() ? 3 : q.length() - i;
            safe.append(p + i, n);
            i += n - 1;
        } else if (c < 128 && (std::isalnum(c) || std::strchr("!*+-/", c))) {
            safe += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "=%02X", c);
            safe += escape;
        }
    }
    return std::string("=?") + charset + "?Q?" + safe + "?=";
}

std::string phrase_words(const char* charset, const std::string& text)
{
    auto plain = [](const std::string& word) {
        for (unsigned char c : word)
            if (c > 127 || (!std::isalnum(c) && !std::strchr("!#$%&'*+-/^_`{|}~", c))) return false;
        return !word.empty();
    };
    std::string out, run;
    auto flush = [&] {
        if (run.empty()) return;
        out += (out.empty() ? "" : " ") + phrase_word(charset, run);
        run.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        size_t start = text.find_first_not_of(" \t", i);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        i = end;
        if (plain(word)) {
            flush();
            out += (out.empty() ? "" : " ") + word;
        } else {
            run += (run.empty() ? "" : " ") + word;
        }
    }
    flush();
    return out;
}

std::string header_text(const HeaderStyle& style, const std::string& text)
{
    if (stands_as_is(style, text)) return text;
    return encode_header_text(style.charset, true, text.c_str(), false).c_str();
}

std::string header_address(const HeaderStyle& style, const std::string& entry)
{
    size_t angle = angle_outside_quotes(entry);
    if (angle != std::string::npos) {
        std::string phrase = trimmed(entry.substr(0, angle));
        std::string address = angle_address(style, entry.substr(angle));
        std::string plain = unquoted(phrase);
        if (stands_as_is(style, plain)) {
            std::string written = as_phrase(phrase);
            // Nothing to change: the entry as it was given.
            if (written == phrase && address == entry.substr(angle)) return entry;
            return written.empty() ? address : written + " " + address;
        }
        return phrase_words(style.charset, plain) + " " + address;
    }
    if (entry.find('@') == std::string::npos) return header_text(style, entry);
    // "a@b" or "a@b (comment)": the address is never encoded; a comment
    // with 8-bit text is, inside its parentheses.
    size_t paren = entry.find('(');
    std::string address = entry.substr(0, paren), comment = paren == std::string::npos ? "" : entry.substr(paren);
    std::string bare = trimmed(address), ascii;
    if (!style.utf8 && has_non_ascii(bare) && address_to_ascii(bare, ascii))
        address.replace(address.find(bare), bare.size(), ascii);
    if (comment.size() >= 2 && comment.back() == ')' && !stands_as_is(style, comment))
        comment = "(" + phrase_word(style.charset, comment.substr(1, comment.size() - 2)) + ")";
    return address + comment;
}
