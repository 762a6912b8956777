// POP3 answers fed to the answer machine in every way a socket may cut
// them: each must read the same, stop at the answer's own end and leave
// the next answer's bytes untaken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/byte_splits.h"
#include "retrieve/pop_reply.h"

namespace {

// What the machine made of input, as text: "status:LINE|", "line:TEXT|",
// "data:BYTES|" (a message's bytes up to the next event, joined), "end|",
// "failed|", then "rest:BYTES" for what it did not take.
std::string transcript(PopReply::Body body, const std::string& input, const std::vector<size_t>& cuts)
{
    PopReply reply;
    // start must come before the first put; it sets what follows the status line, and the last
    // test shows it also forgets a line cut off earlier.
    reply.start(body);
    std::string out, data;
    // Bytes from successive steps are joined into one "data:" entry and flushed only before an
    // event or at the end, so the transcript does not depend on where the input was cut.
    auto flush = [&out, &data] {
        if (!data.empty()) out += "data:" + data + "|";
        data.clear();
    };
    size_t at = 0;
    // Cuts are offsets into input; the input size is appended so the last piece reaches the end,
    // e.g. cuts {1} on "+OK\n" gives pieces [0,1) and [1,4).
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    for (size_t end : ends) {
        // Stopping once the answer is over leaves the next answer's bytes for "rest:".
        while (at < end && !reply.over()) {
            // Room matches the offered bytes: unstuffing only removes bytes, so produced can never
            // exceed what was offered.
            std::vector<char> room(end - at);
            PopReply::Step step = reply.put(input.data() + at, end - at, room.data());
            EXPECT_LE(step.produced, end - at);
            data.append(room.data(), step.produced);
            // The input advances by used, not produced: "..c\r\n" uses 5 bytes but produces 4.
            at += step.used;
            // No event yet, so nothing is flushed and the data keeps joining.
            if (step.event == PopReply::Event::more) continue;
            flush();
            switch (step.event) {
            case PopReply::Event::status:
                out += "status:" + std::string(reply.line()) + "|";
                // A status that is the whole answer (no body asked for, or not positive) leaves
                // the machine over at once, so "end|" is written here, since no end event follows.
                if (reply.over()) out += "end|";
                break;
            case PopReply::Event::line: out += "line:" + std::string(reply.text()) + "|"; break;
            case PopReply::Event::end: out += "end|"; break;
            // Any other event is recorded as a failure.
            default: out += "failed|"; break;
            }
        }
    }
    flush();
    // Everything from the first unused byte on, including pieces never offered after the answer
    // ended.
    return out + "rest:" + input.substr(at);
}

struct Row {
    const char* name;
    PopReply::Body body;
    std::string input, expected;
};

// With every set, each split from every_split is tried; otherwise only no cut, a cut after the
// first byte and one in the middle.
void check(const Row& row, bool every)
{
    SCOPED_TRACE(row.name);
    std::vector<std::vector<size_t>> ways = every ? byte_splits::every_split(row.input.size())
                                                  : std::vector<std::vector<size_t>>{{}, {1}, {row.input.size() / 2}};
    for (const std::vector<size_t>& cuts : ways)
        ASSERT_EQ(transcript(row.body, row.input, cuts), row.expected) << cuts.size() << " cuts";
}

using B = PopReply::Body;

}  // namespace

TEST(PopReply, StatusLines)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL; a plain literal would end there.
    const Row rows[] = {
        {"positive, the next answer left", B::none, "+OK ready\r\n+OK next\r\n", "status:+OK ready\r\n|end|rest:+OK next\r\n"},
        {"negative to a RETR brings no message", B::message, "-ERR no such message\r\nA\r\n.\r\n",
         "status:-ERR no such message\r\n|end|rest:A\r\n.\r\n"},
        {"neither, before a listing", B::lines, "* OK imap\r\n1 2\r\n", "status:* OK imap\r\n|end|rest:1 2\r\n"},
        {"a bare line feed ends it", B::none, "+OK\nx", "status:+OK\n|end|rest:x"},
        {"NUL bytes become blanks", B::none, "+OK a\0b\r\n"s, "status:+OK a b\r\n|end|rest:"},
        {"not ended yet", B::none, "+OK no line end", "rest:"},
    };
    for (const Row& row : rows) check(row, true);
}

TEST(PopReply, ListedLinesEndAtTheDotLine)
{
    // In the second row "..x" loses one dot, ". " and ".y" lose their leading dot, and the lone
    // dot with a bare line feed ends the listing.
    const Row rows[] = {
        {"LIST", B::lines, "+OK 2\r\n1 10\r\n2 20\r\n.\r\n+OK", "status:+OK 2\r\n|line:1 10\r\n|line:2 20\r\n|end|rest:+OK"},
        {"doubled dots and lines that only begin with a dot", B::lines, "+OK\r\n..x\r\n. \r\n.y\r\n.\n",
         "status:+OK\r\n|line:.x\r\n|line: \r\n|line:y\r\n|end|rest:"},
        {"empty listing", B::lines, "+OK\r\n.\r\n", "status:+OK\r\n|end|rest:"},
        {"cut short", B::lines, "+OK\r\nSTLS\r\nPIPE", "status:+OK\r\n|line:STLS\r\n|rest:"},
    };
    for (const Row& row : rows) check(row, true);
}

TEST(PopReply, MessagesLoseTheirFraming)
{
    // The first row shows unstuffing: "..c" becomes ".c" and ".d" becomes "d", while the closing
    // dot line itself is never data.
    const Row rows[] = {
        {"RETR, the next answer left", B::message, "+OK 9\r\nA: b\r\n\r\n..c\r\n.d\r\n.\r\n+OK 2\r\n",
         "status:+OK 9\r\n|data:A: b\r\n\r\n.c\r\nd\r\n|end|rest:+OK 2\r\n"},
        {"bare line feeds", B::message, "+OK\nA\n.\nB", "status:+OK\n|data:A\n|end|rest:B"},
        {"a dot, a carriage return and more", B::message, "+OK\r\n.\rX\r\n.\r\n", "status:+OK\r\n|data:\rX\r\n|end|rest:"},
        {"an empty message", B::message, "+OK\r\n.\r\n", "status:+OK\r\n|end|rest:"},
        {"a dot inside a line is the line's", B::message, "+OK\r\na.\r\n.\r\n", "status:+OK\r\n|data:a.\r\n|end|rest:"},
        {"cut short", B::message, "+OK\r\nab\r\n.", "status:+OK\r\n|data:ab\r\n|rest:"},
    };
    for (const Row& row : rows) check(row, true);
}

// A status or listed line is kept up to 511 bytes; the rest is dropped up
// to 1 MiB with its line end, and a line longer than that fails.
TEST(PopReply, LongLinesAreCutThenRefused)
{
    // head is line_limit bytes long, so in the first row the "\r\n" does not fit and is dropped
    // from the status; the second row, one byte shorter with "\n", fits whole.
    const std::string kept(PopReply::line_limit - 4, 'u');
    const std::string head = "+OK " + kept;
    // Dropped bytes count the line end: most-1 'v' plus "\n" is exactly most and passes, while
    // most 'v' fails before the "\n", which stays in rest.
    const size_t most = PopReply::max_dropped_bytes;
    const Row rows[] = {
        {"511 bytes and the line end", B::none, head + "\r\nx", "status:" + head + "|end|rest:x"},
        {"exactly 511 with a bare line feed", B::none, "+OK " + kept.substr(1) + "\nx",
         "status:+OK " + kept.substr(1) + "\n|end|rest:x"},
        {"the rest up to the bound", B::none, head + std::string(most - 1, 'v') + "\nx", "status:" + head + "|end|rest:x"},
        {"one past the bound", B::none, head + std::string(most, 'v') + "\nx",
         "failed|rest:\nx"},
        {"a listed line too", B::lines, "+OK\r\n" + head + "zz\r\n.\r\n", "status:+OK\r\n|line:" + head + "|end|rest:"},
    };
    // Trying every split only for short inputs keeps the rows near max_dropped_bytes from running
    // each possible cut.
    for (const Row& row : rows) check(row, row.input.size() < 4096);
}

// A connection cut in the middle of a line leaves the machine inside it;
// the next answer, on a new connection, begins afresh.
TEST(PopReply, AStartedAnswerForgetsTheLineCutBefore)
{
    const struct {
        const char* name;
        std::string before;
    } rows[] = {
        {"half a status line", "+OK hal"},
        {"half a listed line", "+OK\r\n1 2"},
        {"the dropped rest of a long line", "+OK " + std::string(PopReply::line_limit + 100, 'u')},
        {"a line past the bound", "+OK " + std::string(PopReply::line_limit + PopReply::max_dropped_bytes, 'u')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PopReply reply;
        reply.start(B::lines);
        // No room is given, since neither body kind used here yields message bytes.
        for (size_t at = 0; at < row.before.size() && !reply.over();)
            at += reply.put(row.before.data() + at, row.before.size() - at, nullptr).used;
        // A fresh start, as on a new connection, must discard whatever partial line the loop above
        // left.
        reply.start(B::none);
        const std::string next = "+OK next\r\nx";
        PopReply::Step step = reply.put(next.data(), next.size(), nullptr);
        EXPECT_EQ(step.event, PopReply::Event::status);
        // Only the trailing "x" is left unused.
        EXPECT_EQ(step.used, next.size() - 1);
        EXPECT_STREQ(reply.line(), "+OK next\r\n");
        EXPECT_EQ(reply.line_length(), next.size() - 1);
        // A positive status reads as 1.
        EXPECT_EQ(reply.meaning(), 1);
        EXPECT_TRUE(reply.over());
    }
}
