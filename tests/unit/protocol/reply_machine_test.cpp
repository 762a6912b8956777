// The reply machine fed each input in pieces of every size (1 byte, 2
// bytes, ... all at once): whatever the split, the same replies come out,
// with the line bound, the dropped rest of a long line, the bound on lines
// and on what is dropped, and a line cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/connection.h"
#include "protocol/reply.h"
#include "protocol/reply_machine.h"

namespace {

using Event = ReplyMachine::Event;

std::string times(const std::string& s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// What the machine made of the input: each reply's lines (without their
// line ends) joined by '|' and its meaning; then how the input ended.
std::string replies_of(const ReplyRules& rules, const std::string& input, size_t piece)
{
    char buffer[Connection::reply_size];
    ReplyMachine machine(rules, buffer, sizeof buffer);
    std::string said, reply;
    for (size_t off = 0; off < input.size(); off += piece) {
        size_t length = std::min(piece, input.size() - off), at = 0;
        for (;;) {
            size_t used = 0;
            Event e = machine.feed(input.data() + off + at, length - at, used);
            at += used;
            if (e == Event::more) break;
            if (e == Event::failed) return said + reply + "failed(" + buffer + ")";
            reply += std::string(buffer, std::strcspn(buffer, "\r\n"));
            if (e == Event::line) {
                reply += "|";
                continue;
            }
            said += reply + " =" + std::to_string(machine.meaning()) + "; ";
            reply.clear();
        }
    }
    return said + reply + (machine.ended() == Event::closed ? "closed" : "failed(" + std::string(buffer) + ")");
}

struct Case {
    const char* name;
    const ReplyRules* rules;
    std::string input;
    std::string replies;
};

// The longest line kept: the reply buffer less its NUL.
const size_t kept = Connection::reply_size - 1;
const size_t dropped_bound = Connection::max_dropped_line_bytes;

std::vector<Case> cases()
{
    std::string long_text = "220 " + std::string(5000, 'x');
    std::string most_lines = times("250-m\r\n", Connection::max_reply_lines - 1);
    return {
        {"one line", &smtp_reply, "250 ok\r\n", "250 ok =1; closed"},
        {"lines up to one without '-', then the next reply", &smtp_reply, "250-a\r\n250-b\r\n250 c\r\n550 no\r\n",
         "250-a|250-b|250 c =1; 550 no =-1; closed"},
        {"a bare line feed ends a line; a line too short for a code", &smtp_reply, "354 go\n2\r\n250\r\n",
         "354 go =1; 2 =1; 250 =1; closed"},
        {"a line that is no reply means nothing", &smtp_reply, "hello\r\n", "hello =0; closed"},
        {"a NUL is kept as a blank", &smtp_reply, std::string("250 a\0b\r\n", 9), "250 a b =1; closed"},
        {"half a line is no reply", &smtp_reply, "250 o", "failed()"},
        {"half a reply neither", &smtp_reply, "250-a\r\n250", "250-a|failed()"},
        {"a long line keeps what fits; its rest is not the next reply", &smtp_reply, long_text + "\r\n250 next\r\n",
         long_text.substr(0, kept) + " =1; 250 next =1; closed"},
        {"a line whose line end does not fit loses only that", &smtp_reply,
         "250 " + std::string(kept - 4, 'y') + "\r\n250 next\r\n",
         "250 " + std::string(kept - 4, 'y') + " =1; 250 next =1; closed"},
        {"a long line inside a reply", &smtp_reply, "250-" + std::string(3000, 'z') + "\r\n250 end\r\n",
         "250-" + std::string(kept - 4, 'z') + "|250 end =1; closed"},
        {"the dropped rest at its bound, line end included", &smtp_reply,
         "250 " + std::string(kept - 4 + dropped_bound - 1, 'r') + "\n250 next\r\n",
         "250 " + std::string(kept - 4, 'r') + " =1; 250 next =1; closed"},
        {"the dropped rest one byte past its bound", &smtp_reply,
         "250 " + std::string(kept - 4 + dropped_bound, 'r') + "\n250 next\r\n", "failed()"},
        {"a reply of the most lines", &smtp_reply, most_lines + "250 end\r\n",
         times("250-m|", Connection::max_reply_lines - 1) + "250 end =1; closed"},
        {"a reply of more lines is refused at its last allowed one", &smtp_reply, most_lines + "250-m\r\n250 end\r\n",
         times("250-m|", Connection::max_reply_lines) + "failed(reply longer than 1000 lines)"},
        {"POP3: one line, 512 bytes at most with its line end", &status_reply,
         "+OK " + std::string(600, 's') + "\r\n-ERR x\r\n", "+OK " + std::string(507, 's') + " =1; -ERR x =-1; closed"},
        {"POP3: a '-' in the fourth place ends nothing there", &status_reply, "+OK-1\r\n", "+OK-1 =1; closed"},
    };
}

}  // namespace

TEST(ReplyMachine, EverySplitOfTheInputGivesTheSameReplies)
{
    for (const Case& c : cases()) {
        // Every piece size up to a long line's and the whole input; for a
        // long input, sizes around the bounds as well.
        std::vector<size_t> pieces;
        for (size_t k = 1; k <= std::min(c.input.size(), Connection::reply_size + size_t(8)); ++k) pieces.push_back(k);
        for (size_t k : {size_t(4096), size_t(65536), c.input.size()})
            if (k > pieces.back() && k <= c.input.size()) pieces.push_back(k);
        for (size_t piece : pieces) {
            std::string got = replies_of(*c.rules, c.input, piece);
            ASSERT_EQ(got, c.replies) << c.name << ", in pieces of " << piece;
        }
    }
}

// Bytes that stop for a while (a time-out) in a line: half a line fails;
// in the dropped rest of a long one they may still come.
TEST(ReplyMachine, APauseFailsAHalfLineButNotADroppedRest)
{
    char buffer[Connection::reply_size];
    size_t used = 0;
    ReplyMachine half(smtp_reply, buffer, sizeof buffer);
    EXPECT_EQ(half.feed("25", 2, used), Event::more);
    EXPECT_EQ(half.paused(), Event::failed);
    EXPECT_STREQ(buffer, "");

    ReplyMachine between(smtp_reply, buffer, sizeof buffer);
    EXPECT_EQ(between.paused(), Event::more);

    ReplyMachine rest(smtp_reply, buffer, sizeof buffer);
    std::string line = "250 " + std::string(2000, 'q');
    EXPECT_EQ(rest.feed(line.data(), line.size(), used), Event::more);
    EXPECT_EQ(rest.paused(), Event::more);
    EXPECT_EQ(rest.feed("q\r\n", 3, used), Event::reply);
    EXPECT_EQ(std::string(buffer), "250 " + std::string(kept - 4, 'q'));
}
