// One reply reader under the line protocols (SMTP, NNTP, POP3): a reply is
// one line, or for SMTP the lines up to one whose code is not followed by
// '-'; what it means is read from its first line's start. The limits are
// the connection's: a line longer than the reply buffer is cut (its rest
// dropped, up to a bound), and a reply of more lines than
// Connection::max_reply_lines is refused. Each protocol is a row of rules.
#pragma once

#include <functional>

#include "net/connection.h"

struct ReplyRules {
    // Whether the line just read is followed by more lines of the reply.
    bool (*continues)(const char* line);
    // 1 positive, -1 negative, 0 neither (not a reply the protocol knows).
    int (*meaning)(const char* line);
    // The longest line kept, line end included (at most the reply buffer).
    int line_capacity;
};

// SMTP: "250-" lines continue, "250 " ends; 1xx to 3xx positive, 4xx to 9xx
// negative.
extern const ReplyRules smtp_reply;
// NNTP and the transports' one-line replies: as SMTP's, one line.
extern const ReplyRules numbered_reply;
// POP3: "+OK" positive, "-ERR" negative, one line of at most 512 bytes
// with its line end, as POP3 allows.
extern const ReplyRules status_reply;

// Reads one reply; every line passes through the reply buffer (the last one
// stays there, for "Status: ") and, when given, to each. The meaning of the
// last line; a failed read's result (0 or less, the connection closed); -1
// for a reply without end, with the reason in the reply buffer.
int read_line_reply(Connection& connection, const ReplyRules& rules, const std::function<void(const char*)>& each = {});
