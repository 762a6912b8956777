/*
 * Defines each protocol's reply rules and drives a ReplyMachine from the connection's line reads.
 * Each chunk read is fed to the machine until it is used up. Every finished line is echoed and
 * handed to the callback, and the line that ends the reply decides the result. A close, a time-out
 * in mid-line or a refused reply closes the connection or fails as the machine reports.
 */
#include "protocol/reply.h"

#include <cstring>

#include "protocol/reply_machine.h"

namespace {

// "250-ok" continues; "250 ok" and a bare "250" do not.
bool numbered_continues(const char* line) { return std::strlen(line) > 3 && line[3] == '-'; }

bool single_line(const char*) { return false; }

int numbered_meaning(const char* line)
{
    // Only the first digit counts: 1 to 3 positive, 4 to 9 negative, and '0' or a non-digit 0.
    if (line[0] >= '1' && line[0] <= '3') return 1;
    if (line[0] >= '4' && line[0] <= '9') return -1;
    return 0;
}

// Only the first byte is read: "+OK" gives 1, "-ERR" gives -1.
int status_meaning(const char* line) { return line[0] == '-' ? -1 : line[0] == '+' ? 1 : 0; }

}  // namespace

const ReplyRules smtp_reply = {numbered_continues, numbered_meaning, Connection::reply_size};
const ReplyRules numbered_reply = {single_line, numbered_meaning, Connection::reply_size};
const ReplyRules status_reply = {single_line, status_meaning, 512};

int read_line_reply(Connection& connection, const ReplyRules& rules, const std::function<void(const char*)>& each)
{
    using Event = ReplyMachine::Event;
    ReplyMachine machine(rules, connection.reply, Connection::reply_size);
    // A line's worth at a time (up to its end at most), so the bytes after
    // the reply stay for whoever reads next.
    char chunk[Connection::reply_size];
    for (;;) {
        int n = connection.read_line(chunk, static_cast<int>(sizeof chunk));
        if (n <= 0) {
            Event end = machine.ended();
            connection.close();
            // A close between replies returns the read's own result. A close inside a line or a
            // reply returns a negative n as it is, and otherwise -1, so n=0 in mid-line gives -1.
            return end == Event::closed ? n : n < 0 ? n : -1;
        }
        size_t at = 0;
        Event event;
        do {
            size_t used = 0;
            event = machine.feed(chunk + at, static_cast<size_t>(n) - at, used);
            at += used;
            if (event == Event::line || event == Event::reply) {
                connection.echo_reply(connection.reply, std::strcspn(connection.reply, "\r\n"));
                if (each) each(connection.reply);
                if (event == Event::reply) return machine.meaning();
                // If the connection dropped during a multi-line reply, the meaning of the line
                // just read is returned.
                if (!connection.connected()) return rules.meaning(connection.reply);
            }
        } while (event == Event::line);
        // Fewer bytes than asked and no line end: cut short by a time-out.
        if (event == Event::more && chunk[n - 1] != '\n' && n < static_cast<int>(sizeof chunk)) event = machine.paused();
        if (event == Event::failed) {
            connection.close();
            return -1;
        }
    }
}
