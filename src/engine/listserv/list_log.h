// The list server's log lines: one for each message it handled (but a
// "help" request), each beginning with the list's user name.
#pragma once

#include <string>

#include "base/text_string.h"

enum class ListEvent {
    circular,
    subscribed,
    subscribe_ignored,
    subscribe_asked,
    unsubscribed,
    unsubscribe_ignored,
    unsubscribe_asked,
    confirm_expired,
    confirm_refused,
    bounce_unsubscribed,
    bounce_counted,
    bounce_not_counted,
    bounce_unchanged,
    bounce_unproven,
    bounce_forwarded,
    bounce_ignored,
    unknown,
    fetch,
    index,
    distribution,
    post_refused,
    sender_refused,
    too_long,
    not_posted,
    dmarc_unanswered,
};

// The user name, the event's text and detail, and the line end of the
// event's stream (report stream, error stream or standard output).
void list_log(ListEvent event, const string& user, const std::string& detail);
