/*
 * Makes and reads the confirmation tokens of subscribe and unsubscribe requests.
 * confirmation_token asks the list key for a 32-digit mark over "confirm", the action word, the
 * lower-cased address and the day, and puts the day in front; confirmation_subject and
 * confirmation_text wrap it in the request sent out. read_confirmation takes a returning subject
 * apart into action, day and digits. check_confirmation then has the key test the digits against
 * the same parts for the sender's address, so both sides must pass the same parts in the same
 * order.
 */
#include "engine/listserv/confirmation.h"

#include <cstring>

#include "base/nocase.h"

namespace {

constexpr size_t token_digits = 32;

struct ActionRow {
    ListAction action;
    const char* word;
    const char* asked;  // what was asked, before the list address
};

// Each action's word and phrasing; action_word, confirmation_text and read_confirmation all look
// actions up here.
const ActionRow action_rows[] = {
    {ListAction::subscribe, "subscribe", " to the list "},
    {ListAction::unsubscribe, "unsubscribe", " from the list "},
};

// What a mail program puts before the subject of a reply or a forward.
const char* const reply_prefixes[] = {"re:", "aw:", "sv:", "fwd:", "fw:"};

bool begins_with(const std::string& text, size_t at, const char* prefix)
{
    size_t n = std::strlen(prefix);
    // Needs at to be no more than text.size(); the callers' positions come from skip_blanks and
    // never pass the end.
    return text.size() - at >= n && nocase_compare_n(text.c_str() + at, prefix, n) == 0;
}

size_t skip_blanks(const std::string& text, size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// Past the reply prefixes and blanks at the start of the subject.
size_t past_prefixes(const std::string& subject)
{
    size_t at = skip_blanks(subject, 0);
    // Loops until a whole pass matches nothing, so stacked prefixes in any order are passed: "Re:
    // Fwd: confirm ..." ends at "confirm".
    for (bool more = true; more;) {
        more = false;
        for (const char* p : reply_prefixes) {
            if (!begins_with(subject, at, p)) continue;
            at = skip_blanks(subject, at + std::strlen(p));
            more = true;
        }
    }
    return at;
}

// The next blank-separated word from at (at moves past it).
std::string next_word(const std::string& text, size_t& at)
{
    // At the end of the text the word is empty, which read_confirmation uses to find a missing
    // word or one that trails the token.
    at = skip_blanks(text, at);
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    std::string word = text.substr(at, end - at);
    at = end;
    return word;
}

}  // namespace

const char* const confirmation_expired_text =
    "This confirmation came too late and changed nothing. To try again, send a new request with a subject of just "
    "'subscribe' or 'unsubscribe'.";

const char* action_word(ListAction action)
{
    for (const ActionRow& row : action_rows)
        if (row.action == action) return row.word;
    // An action with no row gives the empty word.
    return "";
}

std::string confirmation_token(const ListKey& key, ListAction action, const std::string& address, long long day)
{
    std::string digits =
        key.mark({"confirm", action_word(action), lower_case(address), std::to_string(day)}, token_digits);
    // A key that gives no digits gives no token at all, never a bare day and dash.
    return digits.empty() ? std::string() : std::to_string(day) + "-" + digits;
}

std::string confirmation_subject(ListAction action, const std::string& token)
{
    return std::string("confirm ") + action_word(action) + " " + token;
}

std::string confirmation_text(ListAction action, const std::string& address, const std::string& list_address,
                              int days)
{
    const char* asked = "";
    for (const ActionRow& row : action_rows)
        if (row.action == action) asked = row.asked;
    // With days 3 the text says "within 3 days"; 0 or 1 say "today", which fits check_confirmation
    // raising days to at least one.
    std::string within = days <= 1 ? std::string("today") : "within " + std::to_string(days) + " days";
    return std::string("Someone, perhaps you, asked to ") + action_word(action) + " " + address + asked +
           list_address + ".\r\n\r\nTo confirm, reply to this message from " + address +
           " and keep its subject as it is, " + within +
           ". Nothing changes until you do.\r\n\r\nIf you did not ask for this, ignore this message.\r\n";
}

Confirmation read_confirmation(const std::string& subject)
{
    Confirmation none, c;
    size_t at = past_prefixes(subject);
    // Words are compared lower-cased, so "CONFIRM Subscribe" is taken.
    if (lower_case(next_word(subject, at)) != "confirm") return none;
    std::string word = lower_case(next_word(subject, at));
    bool known = false;
    for (const ActionRow& row : action_rows) {
        if (word != row.word) continue;
        c.action = row.action;
        known = true;
    }
    // The token is lowered too, so hexadecimal digits written in upper case still match the mark.
    std::string token = lower_case(next_word(subject, at));
    // Nothing may follow but blanks.
    if (!known || !next_word(subject, at).empty()) return none;
    size_t dash = token.find('-');
    // A missing token, or one with no dash, is no confirmation.
    if (dash == std::string::npos) return none;
    std::string day = token.substr(0, dash);
    c.digits = token.substr(dash + 1);
    // The day must read as a day, and the digits must be exactly 32 mark characters.
    if (!read_day(day, c.day) || c.digits.size() != token_digits || !is_mark_text(c.digits)) return none;
    c.found = true;
    return c;
}

ConfirmationCheck check_confirmation(const ListKey& key, const Confirmation& confirmation,
                                     const std::string& address, long long today, int days)
{
    // The mark is checked before the day, so a token that is forged or was made for another
    // address is refused rather than reported as expired.
    if (!confirmation.found || address.empty() ||
        !key.matches(confirmation.digits,
                     {"confirm", action_word(confirmation.action), lower_case(address),
                      std::to_string(confirmation.day)}))
        return ConfirmationCheck::refused;
    if (days < 1) days = 1;
    // A day ahead is a clock a little off.
    if (confirmation.day > today + 1 || today - confirmation.day >= days) return ConfirmationCheck::expired;
    return ConfirmationCheck::valid;
}
