#include "protocol/reply.h"

#include <cstdio>
#include <cstring>

namespace {

bool numbered_continues(const char* line) { return std::strlen(line) > 3 && line[3] == '-'; }

bool single_line(const char*) { return false; }

int numbered_meaning(const char* line)
{
    if (line[0] >= '1' && line[0] <= '3') return 1;
    if (line[0] >= '4' && line[0] <= '9') return -1;
    return 0;
}

int status_meaning(const char* line) { return line[0] == '-' ? -1 : line[0] == '+' ? 1 : 0; }

}  // namespace

const ReplyRules smtp_reply = {numbered_continues, numbered_meaning, Connection::reply_size};
const ReplyRules numbered_reply = {single_line, numbered_meaning, Connection::reply_size};
const ReplyRules status_reply = {single_line, status_meaning, 512};

int read_line_reply(Connection& connection, const ReplyRules& rules, const std::function<void(const char*)>& each)
{
    for (int lines = 0; lines < Connection::max_reply_lines; ++lines) {
        int n = connection.read_reply_line(rules.line_capacity);
        if (n <= 0) return n;
        if (each) each(connection.reply);
        if (!rules.continues(connection.reply) || !connection.connected()) return rules.meaning(connection.reply);
    }
    // A reply that never ends is refused, not followed for ever.
    connection.close();
    std::snprintf(connection.reply, sizeof connection.reply, "reply longer than %d lines", Connection::max_reply_lines);
    return -1;
}
