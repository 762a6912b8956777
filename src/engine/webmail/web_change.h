// What a web-mail request changes, and the answer to it. A request a web
// server runs that changes something (messages deleted, undeleted or
// moved, the deleted ones purged, a folder created or removed, a message
// sent) is answered "303 See Other" to the mailbox list it came from, a
// GET that keeps the request's mailbox and its "-page:", "-sort:" and
// "-search:" tokens (never a credential), with a line saying what
// happened kept in the session for the next page (web_notice.h). Reloading
// that list repeats nothing.
//
// The list's form (and a message's own buttons) name the messages by UID:
// every tavrin_uid field (at most max_uids are taken), what to do in
// tavrin_action ("delete", "undelete" or "move") and, for a move, the
// target in tavrin_move.
//
// A run from the command line ("-cgi:" without a web server) writes its
// pages as before.
#pragma once

#include <cstdio>
#include <string>

#include "engine/options/option_state.h"
#include "engine/receive/mailbox_change.h"
#include "engine/webmail/web_pages.h"

constexpr size_t max_web_uids = 1000;

// Forgets the previous request's change (the start of each request).
void reset_web_change();

// A posted tavrin_uid or tavrin_action field.
void take_uid_field(const char* value);
void take_action_field(const char* value);

// The request asks for a change by tavrin_action.
bool web_change_requested();

// Once the request's session is settled: the move's target comes from
// tavrin_move (which then moves nothing by itself).
void settle_web_change(OptionState& o);

// The list tokens of the request's query ("-page:", "-sort:", "-search:"),
// as read_web_options has it (tokens apart by blanks).
void remember_list_tokens(const std::string& query);

// Whether the answer to this request is the redirect: a request a web
// server runs, for a page ("-html"), that changes the mailbox or its
// folders; or a reply, forward or new message sent (unless its trace was
// asked for, which is the result page).
bool web_change_redirects(const OptionState& o);
bool web_send_redirects(const OptionState& o);

// The change the receive driver makes in place of reading the mailbox;
// null when it reads the mailbox (over POP3, or a change by message number).
const MailboxChange* requested_web_change(const OptionState& o);

// The list page the redirect goes to (GET).
std::string list_location(const PageSettings& page);

// The redirect, with notice kept for the next page.
void answer_with_list(const PageSettings& page, const std::string& notice);

// Holds the report stream's output while a redirect is prepared: the
// driver's own lines must not reach the head. Released, the stream writes
// where it wrote before.
class ReportHeld {
public:
    void hold();
    void release();
    ~ReportHeld() { release(); }

private:
    bool held_ = false;
    FILE* sink_ = nullptr;
    bool keep_ = true;
};
