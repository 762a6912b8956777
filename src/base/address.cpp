/*
 * Takes apart addresses written as `Name <box>` or `box (Name)` into display name, mailbox and
 * domain, checks an address roughly, and rewrites addresses through the paired alias pattern and
 * replacement lists. The list functions split with for_each_list_item and apply the single-address
 * ones to each item. translate_address only ever sets found to true and never clears it, so across
 * a list it reports whether any item matched.
 */
#include <cctype>
#include <cstring>

#include "base/alias_table.h"
#include "base/nocase.h"
#include "base/text_utils.h"

namespace {

// Calls visit for each item of a list split at commas and semicolons:
// blanks after a separator skipped, trailing blanks removed.
template <typename Visit>
void for_each_list_item(const char* list, Visit visit)
{
    if (!list) return;
    const char* p = list;
    for (;;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end && *end != ',' && *end != ';') ++end;
        // An empty list, or two separators in a row, still visits one empty item; only null visits
        // none.
        string item(p, static_cast<size_t>(end - p));
        item.rtrim_char(' ');
        visit(item);
        if (!*end) break;
        p = end + 1;
    }
}

}  // namespace

// The longest address taken: a longer one is refused whole, never cut into
// another address.
constexpr size_t max_address = 1023;

string address_display_name(const char* address)
{
    if (!address) return string();
    string name;
    if (const char* open = std::strchr(address, '<')) {
        name = trim_trailing_blanks(string(address, static_cast<size_t>(open - address)));
    } else if (const char* paren = std::strchr(address, '(')) {
        name = string(paren + 1, std::strcspn(paren + 1, ")"));
    }
    return unquote(unquote(name, '"'), '\'');
}

string address_only(const char* address)
{
    if (!address) return string();
    if (const char* open = std::strchr(address, '<')) return string(open + 1, std::strcspn(open + 1, ">"));
    if (const char* paren = std::strchr(address, '(')) {
        if (paren == address) return string();
        return trim_trailing_blanks(string(address, static_cast<size_t>(paren - address)));
    }
    return string(address);
}

namespace {

// The text after the first '@' of text (which must not begin with it):
// blanks skipped, then up to the next blank.
bool domain_after_at(const char* text, string& domain)
{
    const char* at = std::strchr(text, '@');
    if (!at || at == text) return false;
    const char* p = at + 1;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    size_t n = 0;
    while (p[n] && !std::isspace(static_cast<unsigned char>(p[n]))) ++n;
    if (n == 0) return false;
    domain = string(p, n);
    return true;
}

}  // namespace

string address_domain(const char* address)
{
    string only = address_only(address), domain;
    if (!domain_after_at(only.c_str(), domain)) return string();
    return unquote(domain.c_str(), '"');
}

bool is_valid_address(const char* text)
{
    if (!text || !*text || std::strlen(text) > max_address) return false;
    string domain;
    if (!domain_after_at(text, domain)) return false;
    size_t local_length = static_cast<size_t>(std::strchr(text, '@') - text);
    const char* blank_or_comma = std::strpbrk(text, " ,");
    if (blank_or_comma && blank_or_comma < text + local_length) return false;
    // The domain was already cut at the first blank, so a comma or a missing dot is what refuses
    // it: `a@b,c.d` fails.
    return std::strchr(domain.c_str(), '.') && !std::strpbrk(domain.c_str(), " ,");
}

string translate_address(const char* address, bool& found)
{
    string a = unquote(address, '"');
    a.rtrim_char(' ');
    a.rtrim_char('\t');
    string d = address_display_name(a.c_str());
    string m = address_only(a.c_str());
    string result = a;

    ListOfIterator patterns(alias_patterns());
    ListOfIterator replacements(alias_replacements());
    void* pattern;
    void* replacement;
    // Both lists are walked in step until either runs out. A pattern without a display name
    // matches on the mailbox alone and its replacement is kept, but the walk goes on, so a later
    // match replaces it; a match on both mailbox and name ends the walk.
    for (int more = patterns.first(pattern) && replacements.first(replacement); more;
         more = patterns.next(pattern) && replacements.next(replacement)) {
        const char* ptext = static_cast<const char*>(pattern);
        string pd = address_display_name(ptext);
        string pm = address_only(ptext);
        if (nocase_compare(pm.c_str(), m.c_str()) != 0) continue;
        if (pd.empty()) {
            result = static_cast<const char*>(replacement);
            found = true;
        } else if (nocase_compare(pd.c_str(), d.c_str()) == 0) {
            result = static_cast<const char*>(replacement);
            found = true;
            break;
        }
    }
    return result;
}

string translate_address_list(const char* list, bool& found)
{
    string joined;
    bool first = true;
    for_each_list_item(list, [&](const string& item) {
        string t = translate_address(item.c_str(), found);
        // Items are joined by a bare comma, whatever separator stood between them.
        if (!first) joined += ',';
        joined += t;
        first = false;
    });
    return joined;
}

int count_display_name_matches(const char* list, const char* name)
{
    int count = 0;
    for_each_list_item(list, [&](const string& item) {
        // The display name must equal name exactly, case included; a null name counts nothing.
        if (name && address_display_name(item.c_str()) == name) ++count;
    });
    return count;
}
