/*
 * Splits a command line the user wrote into words using a small quoting grammar, and writes a word
 * list back as text that splits into the same words. split_command_words reads the text once,
 * adding bytes to the current word and tracking which quote is open. command_words_text joins the
 * words, each run through quoted_word, which picks a bare, single-quoted or $'...' form.
 * not_an_option keeps a path that begins with '-' from being read as an option.
 */
#include "base/command_words.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool plain_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("+-./:=@_%,", c);
}

bool control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// $'...' with C escapes, for a word that holds a control byte.
std::string escaped_word(const std::string& word)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "$'";
    for (unsigned char c : word) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        default:
            // Any other control byte becomes two hexadecimal digits: for 0x1b, 0x1b >> 4 is 1 and
            // 0x1b & 15 is 11, giving "\x1b".
            if (control_byte(c)) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "'";
}

std::string quoted_word(const std::string& word)
{
    if (word.empty()) return "''";
    bool plain = true, control = false;
    for (unsigned char c : word) {
        plain = plain && plain_byte(c);
        control = control || control_byte(c);
    }
    if (plain) return word;
    // A control byte is checked before the single-quote form, so a newline never appears literally
    // and the word stays on one line.
    if (control) return escaped_word(word);
    std::string out = "'";
    // A quote closes the single quotes, adds an escaped quote and reopens them: it's becomes
    // 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

bool split_command_words(const char* text, std::vector<std::string>& words, std::string& why)
{
    words.clear();
    // A null text is read as empty, which succeeds with no words.
    const char* p = text ? text : "";
    for (;;) {
        while (is_blank(*p)) ++p;
        if (!*p) return true;
        // The limit is checked only before a new word starts, so exactly max_command_words words
        // still succeed.
        if (words.size() == max_command_words) {
            why = "more than " + std::to_string(max_command_words) + " words";
            words.clear();
            return false;
        }
        std::string word;
        char open = 0;  // the quote we are inside of
        // A blank ends a word only outside quotes, and quotes may open mid-word: a"b c"d gives the
        // single word ab cd.
        for (; *p && (open || !is_blank(*p)); ++p) {
            char c = *p;
            if (open == '\'') {
                if (c == '\'') open = 0;
                else word += c;
            } else if (open == '"') {
                if (c == '"') open = 0;
                else if (c == '\\' && (p[1] == '"' || p[1] == '\\')) word += *++p;
                else word += c;
            } else if (c == '\'' || c == '"') {
                open = c;
            } else if (c == '\\' && p[1]) {
                word += *++p;
            } else {
                word += c;
            }
        }
        // On any failure the list is cleared, so a caller never sees a partial split.
        if (open) {
            why = std::string("a ") + (open == '"' ? "double" : "single") + " quote is not closed";
            words.clear();
            return false;
        }
        words.push_back(word);
    }
}

std::string command_words_text(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) out += ' ';
        out += quoted_word(word);
    }
    return out;
}

std::string not_an_option(const std::string& path)
{
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}
