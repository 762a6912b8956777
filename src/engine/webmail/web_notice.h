// The line a web-mail page shows at its top about the change the request
// before it made ("2 messages moved to Archive"): kept in the session by
// the change's answer, taken (and so removed) by the next page. Words a
// person reads: a failure says what did not happen, never why the server
// said so (that goes to the web server's log).
#pragma once

#include <string>

#include "engine/receive/mailbox_change.h"

// Keeps notice for the session's next page (one notice: a later one
// replaces it). Without a session it is dropped.
void keep_web_notice(const std::string& notice);

// The kept notice as the page's paragraph, <p class=notice role=status>
// (its text escaped), and gone from the session; empty when there is none.
std::string take_web_notice();

// "1 message deleted", "3 messages purged": count, then what was done.
std::string messages_notice(int count, const std::string& done);

// What a change to the mailbox's messages did (or that it failed).
std::string change_notice(const MailboxChange& change, const ChangeOutcome& outcome);
