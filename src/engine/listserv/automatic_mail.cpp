/*
 * Decides whether a member's post is mail the list should hold back. automatic_reason checks the
 * message's headers in a fixed order and returns the first reason it finds, and is_bounce_address
 * recognises the list's own return addresses. Header values are trimmed and compared without
 * regard to case.
 */
#include "engine/listserv/automatic_mail.h"

#include <cstring>

#include "base/nocase.h"
#include "base/text_utils.h"
#include "engine/listserv/failure_report.h"

namespace {

std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool same_nocase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && nocase_compare_n(a.c_str(), b.c_str(), a.size()) == 0;
}

bool begins_nocase(const std::string& text, const char* prefix)
{
    return nocase_compare_n(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string value(const ParsedMessage& m, const char* name) { return trimmed(m.header(name).c_str()); }

// The <...> of a List-Id value, else the whole value.
std::string list_id_part(const std::string& text)
{
    // The '>' is searched for after the '<', so "Talk <a.b>" gives "<a.b>"; a value lacking either
    // bracket is compared whole.
    size_t open = text.find('<'), close = text.find('>', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return trimmed(text);
    return text.substr(open, close - open + 1);
}

const char* const automatic_subjects[] = {"Auto:", "Automatic reply", "Autoreply", "Auto-reply", "Auto reply",
                                          "Out of Office", "Out of the Office", "Vacation"};
const char* const automatic_precedences[] = {"bulk", "junk", "list", "auto_reply"};

// Counts at most one sign of each kind (one Precedence value, either X-Auto line, one subject
// prefix), so the count runs from 0 to 3.
int weak_signs(const ParsedMessage& m, const std::string& subject)
{
    int signs = 0;
    std::string precedence = value(m, "Precedence");
    for (const char* p : automatic_precedences)
        if (same_nocase(precedence, p)) ++signs;
    if (!value(m, "X-Autoreply").empty() || !value(m, "X-Autorespond").empty()) ++signs;
    for (const char* s : automatic_subjects)
        if (begins_nocase(subject, s)) {
            ++signs;
            break;
        }
    return signs;
}

}  // namespace

bool is_bounce_address(const std::string& address, const std::string& list_address)
{
    size_t at = list_address.rfind('@'), their_at = address.rfind('@');
    if (at == std::string::npos || their_at == std::string::npos) return false;
    std::string prefix = list_address.substr(0, at) + "+bounce-";
    // With list "l@h" the prefix is "l+bounce-", so "l+bounce-x@h" matches; the domains are
    // compared from the '@' of each address.
    return begins_nocase(address, prefix.c_str()) && same_nocase(address.substr(their_at), list_address.substr(at));
}

std::string automatic_reason(const ParsedMessage& m, const AutomaticCheck& c)
{
    // Computed first, but checked only after the List-Id, X-Loop and Auto-Submitted tests, which
    // come first.
    bool report = m.is_report || is_failure_report(string(c.subject.c_str()), string(c.sender.c_str()));
    std::string list_id = value(m, "List-Id");
    if (!list_id.empty() && same_nocase(list_id_part(list_id), list_id_part(c.list_id)))
        return "it carries this list's List-Id";
    std::string loop = value(m, "X-Loop");
    if (!loop.empty() && same_nocase(address_only(loop.c_str()).c_str(), c.list_address))
        return "its X-Loop names this list";
    std::string submitted = value(m, "Auto-Submitted");
    // The keyword stops at ';' or '(', so "auto-replied; x" gives "auto-replied"; only "no" lets
    // the message pass this test.
    std::string keyword = trimmed(submitted.substr(0, submitted.find_first_of(";(")));
    if (!submitted.empty() && !same_nocase(keyword, "no")) return "Auto-Submitted: " + keyword;
    if (report)
        return c.to_bounce_address ? "a delivery report" : "a delivery report not sent to a post's return address";
    if (weak_signs(m, c.subject) >= 2) return "an automatic reply";
    return std::string();
}
