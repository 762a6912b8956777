// One message on a web-mail page: its row in the message table with the
// header lines, the body and the stored parts with their download links,
// the per-message forms, or the compose form of a reply or forward.
#pragma once

#include <string>

#include "base/lists.h"
#include "base/text_string.h"
#include "engine/receive/message_report.h"
#include "engine/webmail/web_pages.h"
#include "retrieve/parsed_message.h"

struct WebMessage {
    int number = 0;    // what the forms name ("-msg:")
    int sequence = 0;  // the count shown before it in a list
    int size = 0;
    std::string uid;   // its UID (IMAP) or unique id (POP3), when known
    bool deleted = false;  // the source marks it deleted
    const List<string>* mailboxes = nullptr;  // the folders a message can move to (IMAP)
};

// The message in place of the plain per-message output. stored is false
// when a part could not be stored.
ReportOutcome write_web_message(const PageSettings& page, const ParsedMessage& message, const WebMessage& m);

// A header value of the message in the page's character set.
string web_header_text(const OptionState& o, const ParsedMessage& message, const string& value);

// "Compose...": a compose form without a message to answer.
void write_blank_compose(const PageSettings& page);

// The browser of the request (its HTTP_USER_AGENT) is too old for file
// uploads.
bool is_old_browser();
