/*
 * Gathers a web-mail request's change in one file-wide Asked record. reset_web_change clears it,
 * take_uid_field and take_action_field fill it as form fields arrive, remember_list_tokens stores
 * the query's list tokens, and settle_web_change fixes the move target once options are settled.
 * web_change_redirects and requested_web_change then decide whether the answer is a redirect and
 * what the receive driver does instead of reading, and answer_with_list writes the 303 with a
 * fallback link. ReportHeld parks the report stream's sink meanwhile.
 */
#include "engine/webmail/web_change.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/webmail/web_head.h"
#include "engine/webmail/web_notice.h"
#include "platform/environment.h"

namespace {

// The request's change, as its form asked for it.
struct Asked {
    bool action = false;  // a tavrin_action field came
    MailboxChange change;
    bool too_many = false;  // more tavrin_uid fields than max_web_uids
    std::string list_tokens;  // "&-page:..&-sort:..&-search:.."
};

Asked asked;

// The list tokens kept across the redirect, in this order.
const char* const list_token_names[] = {"-page:", "-sort:", "-search:"};

// Cap on a list token's raw value, applied before URL-decoding.
const size_t max_token_value = 1024;

std::string str(const string& text) { return std::string(text.c_str(), text.length()); }

// Only what a header line may carry: no control character, no blank.
std::string header_safe(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f) out += c;
    return out;
}

bool is_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

void reset_web_change() { asked = Asked(); }

void take_uid_field(const char* value)
{
    // strnlen cuts the value at 16 characters; zero and anything above 4294967295 are then
    // rejected, as are non-digits.
    std::string text(value, strnlen(value, 16));
    if (!is_digits(text)) return;
    unsigned long long uid = std::strtoull(text.c_str(), nullptr, 10);
    if (uid == 0 || uid > 0xffffffffULL) return;
    // Past max_web_uids the uid is dropped and only too_many is noted, so the first ones are kept.
    if (asked.change.uids.size() >= max_web_uids) {
        asked.too_many = true;
        return;
    }
    asked.change.uids.push_back(static_cast<uint32_t>(uid));
}

void take_action_field(const char* value)
{
    static const struct {
        const char* word;
        MailboxChange::Kind kind;
    } actions[] = {{"delete", MailboxChange::Kind::remove},
                   {"undelete", MailboxChange::Kind::restore},
                   {"move", MailboxChange::Kind::move}};
    // Matching ignores case; an unknown word leaves asked unchanged.
    for (const auto& a : actions) {
        if (nocase_compare(value, a.word) != 0) continue;
        asked.action = true;
        asked.change.kind = a.kind;
    }
}

bool web_change_requested() { return asked.action; }

void settle_web_change(OptionState& o)
{
    if (!asked.action) return;
    // o.move is cleared even for delete or undelete, so the message-number path never moves
    // anything by itself.
    if (asked.change.kind == MailboxChange::Kind::move) asked.change.target = str(o.move);
    o.move.clear();
    if (asked.too_many)
        error_stream << "More than " << static_cast<int>(max_web_uids) << " messages selected: the first "
                     << static_cast<int>(max_web_uids) << " are taken\r\n";
}

void remember_list_tokens(const std::string& query)
{
    asked.list_tokens.clear();
    for (const char* name : list_token_names) {
        size_t length = std::strlen(name);
        // A token counts only after a blank or '+'; per name the first usable occurrence is kept,
        // and the names are appended in table order whatever the query's order.
        for (size_t at = 0; (at = query.find(name, at)) != std::string::npos; at += length) {
            if (at == 0 || (query[at - 1] != ' ' && query[at - 1] != '+')) continue;
            size_t end = query.find_first_of(" \\", at + length);
            // A value runs to the next blank or backslash; with neither, substr takes the rest.
            std::string value = query.substr(at + length, end == std::string::npos ? end : end - at - length);
            value = str(url_decode(value.substr(0, max_token_value).c_str()));
            // An empty value or a non-numeric page skips only this occurrence; the search goes on
            // to a later one.
            if (value.empty() || (std::strcmp(name, "-page:") == 0 && !is_digits(value))) continue;
            asked.list_tokens += "&" + std::string(name) + query_value(value.c_str());
            break;
        }
    }
}

bool web_change_redirects(const OptionState& o)
{
    if (!get_env("REQUEST_METHOD") || !o.web_mode || !o.html || o.get) return false;
    return asked.action || o.rm || o.unrm || !o.move.empty() || o.purge || !o.create.empty() || !o.del.empty();
}

bool web_send_redirects(const OptionState& o)
{
    return get_env("REQUEST_METHOD") && o.web_mode && (o.reply || o.forward) && !o.verbose && o.redirect.empty();
}

const MailboxChange* requested_web_change(const OptionState& o)
{
    static const MailboxChange purge{MailboxChange::Kind::purge, {}, std::string()};
    static const MailboxChange nothing;
    // Null for POP3 or when no redirect is due, so the driver reads the mailbox.
    if (!o.imap || !web_change_redirects(o)) return nullptr;
    if (asked.action) return &asked.change;
    // By message number (an older link, or POP3): the driver reads it.
    if (o.rm || o.unrm || !o.move.empty()) return nullptr;
    if (o.purge) return &purge;
    // A default change rather than null keeps the driver from reading the mailbox.
    return &nothing;  // a folder made or removed: nothing to read
}

std::string list_location(const PageSettings& page)
{
    return header_safe(page_query(page, LoginPart::refresh) + asked.list_tokens + "&-html&-br");
}

void answer_with_list(const PageSettings& page, const std::string& notice)
{
    if (!notice.empty()) keep_web_notice(notice);
    std::string location = list_location(page);
    // The 303 lines go out only while the head is open; otherwise the body's link is the only way
    // back.
    if (web_head_is_open()) report_stream << "Status: 303 See Other\r\nLocation: " << location.c_str() << "\r\n";
    // A "NOT MATCHED" note or the like belongs to no page here.
    call_state().web_head_notes.clear();
    end_web_head();
    string href = html_escape(location.c_str());
    report_stream << "<!doctype html><html lang=en><head><title>See Other</title></head><body><a href=\"" << href
                  << "\">Back to the list</a></body></html>\r\n";
}

void ReportHeld::hold()
{
    // Guarding a second hold keeps it from saving the null sink over the real one.
    if (held_) return;
    held_ = true;
    sink_ = report_stream.sink();
    keep_ = report_stream.keeps();
    // Flushing first lets what was already written reach the old sink.
    report_stream.flush();
    report_stream.set_sink(nullptr, false);
}

void ReportHeld::release()
{
    if (!held_) return;
    held_ = false;
    report_stream.set_sink(sink_, keep_);
}
