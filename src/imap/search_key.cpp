/*
 * Readies a search key for the server and reports in utf8 whether it holds 8-bit bytes. A key
 * without such bytes is returned unchanged. Otherwise each bare word holding such bytes is quoted,
 * while quoted strings, spaces and parentheses are copied as they were written.
 */
#include "imap/search_key.h"

namespace {

bool eight_bit(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

std::string quoted(const std::string& word)
{
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string imap_search_key(const std::string& key, bool& utf8)
{
    utf8 = eight_bit(key);
    if (!utf8) return key;
    std::string out;
    for (size_t i = 0; i < key.size();) {
        char c = key[i];
        if (c == '"') {
            // A quoted string goes as it was written, to its closing quote.
            size_t end = i + 1;
            while (end < key.size() && key[end] != '"') end += key[end] == '\\' ? 2 : 1;
            end = end < key.size() ? end + 1 : key.size();
            out.append(key, i, end - i);
            i = end;
        } else if (c == ' ' || c == '(' || c == ')') {
            out += c;
            ++i;
        } else {
            // A word ends at a space, a parenthesis or a quote: SUBJECT café becomes SUBJECT
            // "café".
            size_t end = key.find_first_of(" ()\"", i);
            if (end == std::string::npos) end = key.size();
            std::string word = key.substr(i, end - i);
            out += eight_bit(word) ? quoted(word) : word;
            i = end;
        }
    }
    return out;
}
