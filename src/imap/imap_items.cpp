// What callers read from parsed IMAP responses.
#include "imap/imap_items.h"

namespace {

// Only ASCII letters are raised; every other byte stays as it is, so matching does not depend on
// the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_nocase(std::string_view a, std::string_view b)
{
    // Lengths must agree first, so "UID" matches "uid" but never "UIDS".
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// A section's text without its "<n>" origin.
std::string_view without_origin(ImapArg section)
{
    std::string_view text = section.text();
    // The cut is at the last '<', so "BODY[1.2]<0>" becomes "BODY[1.2]"; text without a marked
    // origin is left whole.
    if (section.has_origin()) text = text.substr(0, text.rfind('<'));
    return text;
}

}  // namespace

bool bounded_number(ImapArg value, uint32_t low, uint32_t high, uint32_t& out)
{
    if (!value.is(ImapKind::number)) return false;
    uint32_t n = value.number();
    if (n < low || n > high) return false;
    out = n;
    return true;
}

bool numbered_response(const ImapResponse& response, std::string_view keyword, uint32_t& n)
{
    if (response.kind() != ImapResponse::Kind::untagged) return false;
    ImapArg number = response.arg(0);
    if (!number.is(ImapKind::number) || !number.next().is(ImapKind::atom) || !number.next().equals(keyword))
        return false;
    n = number.number();
    return true;
}

ImapArg fetch_items(const ImapResponse& response, uint32_t& message)
{
    uint32_t n;
    // Message numbers start at 1, so "* 0 FETCH" is refused; message is written only on success.
    if (!numbered_response(response, "FETCH", n) || n == 0) return ImapArg();
    ImapArg items = response.arg(2);
    if (!items.is(ImapKind::list)) return ImapArg();
    message = n;
    return items;
}

ImapArg fetch_item(ImapArg items, std::string_view name)
{
    if (!items.is(ImapKind::list)) return ImapArg();
    // Items come as name and value pairs, so the walk steps two at a time, testing names only.
    for (ImapArg item = items.first(); item; item = item.next().next()) {
        // A name ending in '[' matches by prefix: "BODY[" matches "BODY[]" and "BODY[1.MIME]".
        bool any_section = !name.empty() && name.back() == '[';
        bool match = !item.is(ImapKind::section) ? item.equals(name)
                     : any_section ? item.text().size() >= name.size() && same_nocase(item.text().substr(0, name.size()), name)
                                   : same_nocase(item.text(), name) || same_nocase(without_origin(item), name);
        if (match) return item.next();
        // A name with no value after it ends the walk, so an odd trailing atom is never taken as a
        // name.
        if (!item.next()) break;
    }
    return ImapArg();
}

ImapArg response_code(const ImapResponse& response, std::string_view name)
{
    ImapArg code = response.code();
    ImapArg word = code.first();
    // The whole code comes back, not its first word, so code[1] is the first value after the name.
    return word.is(ImapKind::atom) && word.equals(name) ? code : ImapArg();
}

bool code_number(const ImapResponse& response, std::string_view name, uint32_t low, uint32_t high,
                 uint32_t& out)
{
    return bounded_number(response_code(response, name)[1], low, high, out);
}

bool search_results(const ImapResponse& response, std::string_view keyword, size_t max_results,
                    std::vector<uint32_t>& out)
{
    out.clear();
    ImapArg word = response.arg(0);
    if (response.kind() != ImapResponse::Kind::untagged || !word.is(ImapKind::atom) || !word.equals(keyword))
        return false;
    for (ImapArg value = word.next(); value; value = value.next()) {
        uint32_t n;
        // A list is passed over only in last place; a list earlier fails bounded_number and
        // empties out.
        bool last_list = value.is(ImapKind::list) && !value.next();
        if (last_list) break;
        // The count is checked before adding, so exactly max_results numbers pass; with
        // max_results 0 only an answer with no numbers passes.
        if (out.size() >= max_results || !bounded_number(value, 1, UINT32_MAX, n)) {
            out.clear();
            return false;
        }
        out.push_back(n);
    }
    return true;
}
