// What a reply written in the web mail takes from the message it answers:
// its subject with one "Re: ", the line over the quoted text, and its place
// in the thread (RFC 5322 3.6.4: In-Reply-To names the answered message,
// References ends with it).
#pragma once

#include <string>

struct ReplyThread {
    std::string in_reply_to, references;
};

// "Re: " in front, unless the subject already begins with "Re:" (any case,
// after blanks).
std::string reply_subject(const std::string& subject);

// "On DATE, NAME wrote:": the display name of from, else its address.
std::string quote_header(const std::string& date, const std::string& from);

// The message identifiers in text ("<...>", without blanks, line ends or
// control characters inside), apart by one blank; anything else is left
// out, so the result is safe as a header value. At most max_ids: the first
// and the last ones (RFC 5322 keeps the thread's start and its end).
std::string message_ids(const std::string& text, size_t max_ids = 20);

// The thread of a reply to a message with these header values: In-Reply-To
// its Message-ID; References its References (or, without them, its own
// In-Reply-To when that is one identifier) and then its Message-ID. Empty
// when the message has no Message-ID.
ReplyThread reply_thread(const std::string& message_id, const std::string& references,
                         const std::string& in_reply_to);
