// Literals streamed to the caller's sink: split anywhere, they reach it
// whole and once; the tree keeps their place and size; a body far past the
// bound on literals kept in memory passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_limits.h"
#include "imap/imap_parser.h"
#include "imap_test_support.h"

namespace {

// A UID FETCH of a whole message as Dovecot answered it (737 bytes of body).
const std::string fetch_message =
    "* 1 FETCH (UID 1 RFC822.SIZE 737 FLAGS () BODY[] {737}\r\n"
    "From: Ann Example <ann@test.example>\r\n"
    "To: \"Bob \\\"the\\\" Builder\" <bob@test.example>\r\n"
    "Subject: multipart sample\r\n"
    "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n"
    "Message-ID: <m1@test.example>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Hello plain.\r\n"
    "--inner\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Hello html.</p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"doc.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"doc.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--outer\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "From: c@test.example\r\n"
    "Subject: inner message\r\n"
    "\r\n"
    "Inner body.\r\n"
    "--outer--\r\n"
    ")\r\n"
    "b5 OK Fetch completed (0.001 + 0.000 secs).\r\n";

// What begin received, held after the call; the item is stored as its own std::string rather than
// read through start.item later.
struct Start {
    uint64_t size;
    bool literal8;
    uint32_t message;
    std::string item;
};

// Keeps what it is given, and checks the order of the calls.
class RecordingSink : public ImapLiteralSink {
public:
    // Fails on a second begin before end; starts and bytes grow together, so index i of both
    // describes the i-th streamed literal, and data appends to the newest one.
    void begin(const ImapLiteralStart& start) override
    {
        EXPECT_FALSE(inside);
        inside = true;
        starts.push_back(Start{start.size, start.literal8, start.message, std::string(start.item)});
        bytes.emplace_back();
    }
    // Requires a begin first and a nonzero count, so calling data for an empty literal fails the
    // test; the zero-byte literal below must arrive as begin then end.
    void data(const char* data, size_t count) override
    {
        EXPECT_TRUE(inside);
        EXPECT_GT(count, 0u);
        bytes.back().append(data, count);
    }
    // Clearing inside lets the next literal begin; ends counts finished literals, so a stream cut
    // inside one leaves ends below starts.size().
    void end() override
    {
        EXPECT_TRUE(inside);
        inside = false;
        ++ends;
    }

    std::vector<Start> starts;
    std::vector<std::string> bytes;
    int ends = 0;
    bool inside = false;
};

// Takes the first "}\r\n" as the end of the literal header and returns size bytes after it; in
// fetch_message that header is "{737}\r\n" on the first line.
std::string body_of(const std::string& answer, size_t size)
{
    size_t at = answer.find("}\r\n") + 3;
    return answer.substr(at, size);
}

TEST(ImapParserStreaming, AMessageBodyCutAnywhereReachesTheSinkWhole)
{
    const std::string expected =
        "* #1 FETCH (UID #1 RFC822.SIZE #737 FLAGS () S\"BODY[]\"[] {737}streamed)\n"
        "b5 OK | Fetch completed (0.001 + 0.000 secs).\nend";
    for (const std::vector<size_t>& cuts : imap_test::every_split(fetch_message.size())) {
        RecordingSink sink;
        ImapParser parser;
        parser.set_literal_sink(&sink, 100);
        ASSERT_EQ(imap_test::transcript(fetch_message, cuts, std::move(parser)), expected);
        ASSERT_EQ(sink.starts.size(), 1u);
        EXPECT_EQ(sink.starts[0].size, 737u);
        EXPECT_EQ(sink.starts[0].message, 1u);
        EXPECT_EQ(sink.starts[0].item, "BODY[]");
        EXPECT_FALSE(sink.starts[0].literal8);
        ASSERT_EQ(sink.bytes[0], body_of(fetch_message, 737)) << cuts.size() + 1 << " pieces";
        EXPECT_EQ(sink.ends, 1);
    }
}

// Only literals of the threshold or more are streamed; the others stay in
// the tree. The item is the value before the literal in its own list.
TEST(ImapParserStreaming, TheThresholdChoosesWhatIsStreamed)
{
    // Four literals, in stream order of 17, 9, 0 and 10 bytes; the second is a literal8.
    const std::string answers =
        "* 1 FETCH (ENVELOPE (NIL \"s\" (({17}\r\nBob \"the\" Builder NIL \"bob\" \"x\")) NIL))\r\n"
        "* 1 FETCH (BINARY[2] ~{9}\r\n%PDF-1.4\n BINARY.SIZE[2] 9)\r\n"
        "* 2 FETCH (BODY[TEXT]<0> {0}\r\n)\r\n"
        "* LIST () \"/\" {10}\r\nlong name!\r\n";
    RecordingSink sink;
    ImapParser parser;
    // Threshold 10: 17 and 10 reach it, since an equal size counts, while 9 and 0 do not, so two
    // literals are streamed, in stream order.
    parser.set_literal_sink(&sink, 10);
    EXPECT_EQ(imap_test::transcript(answers, {}, std::move(parser)),
              "* #1 FETCH (ENVELOPE (NIL \"s\" (({17}streamed NIL \"bob\" \"x\")) NIL))\n"
              "* #1 FETCH (S\"BINARY[2]\"[#2] ~{9}\"%PDF-1.4\n\" S\"BINARY.SIZE[2]\"[#2] #9)\n"
              "* #2 FETCH (S\"BODY[TEXT]<0>\"@0[TEXT] {0}\"\")\n"
              "* LIST () \"/\" {10}streamed\nend");
    ASSERT_EQ(sink.starts.size(), 2u);
    // The envelope literal opens its innermost list, so nothing precedes it there and the item is
    // empty; its message is still the FETCH's 1.
    EXPECT_EQ(sink.starts[0].item, "");
    EXPECT_EQ(sink.starts[0].message, 1u);
    EXPECT_EQ(sink.bytes[0], "Bob \"the\" Builder");
    EXPECT_EQ(sink.starts[1].item, "");
    EXPECT_EQ(sink.starts[1].message, 0u);
    EXPECT_EQ(sink.bytes[1], "long name!");

    // A threshold of 0 streams them all, the empty one too (begin, end).
    RecordingSink all;
    ImapParser every;
    // Threshold 0: all four literals are streamed, so index 1 is now the literal8 BINARY[2] and
    // index 2 the empty body.
    every.set_literal_sink(&all, 0);
    imap_test::transcript(answers, {}, std::move(every));
    ASSERT_EQ(all.starts.size(), 4u);
    EXPECT_EQ(all.starts[1].item, "BINARY[2]");
    EXPECT_TRUE(all.starts[1].literal8);
    EXPECT_EQ(all.starts[2].item, "BODY[TEXT]<0>");
    EXPECT_EQ(all.starts[2].message, 2u);
    EXPECT_EQ(all.bytes[2], "");
    EXPECT_EQ(all.ends, 4);

    // Without a sink nothing is streamed, whatever the threshold.
    ImapParser none;
    none.set_literal_sink(nullptr, 0);
    EXPECT_EQ(imap_test::transcript(answers, {}, std::move(none)).find("streamed"), std::string::npos);
}

// 100 MiB of body, six times the bound on literals kept, fed in blocks of
// 64 KiB as a socket brings them.
TEST(ImapParserStreaming, ABodyPastTheMemoryBoundFlowsThrough)
{
    // Keeps no bytes: it counts them and sums one sampled byte per 4096 of each call, so 100 MiB
    // passes without being held.
    class CountingSink : public ImapLiteralSink {
    public:
        void begin(const ImapLiteralStart&) override {}
        void data(const char* data, size_t count) override
        {
            // The expected sum holds when every call's count is a multiple of 4096, as with one
            // call per 64 KiB block: 1600 calls of 16 samples give 25600 samples of 'm'.
            for (size_t i = 0; i < count; i += 4096) sum += static_cast<unsigned char>(data[i]);
            bytes += count;
        }
        void end() override { ++ends; }
        uint64_t bytes = 0, sum = 0;
        int ends = 0;
    } sink;
    const uint64_t size = uint64_t{100} << 20;
    // Checked at compile time, so raising the in-memory bound past 100 MiB breaks the build
    // instead of leaving a test that no longer exceeds it.
    static_assert(size > imap_limits::max_literal_bytes, "past the bound");
    ImapParser parser;
    parser.set_literal_sink(&sink, 1 << 20);
    std::string head = "* 7 FETCH (UID 70 BODY[] {" + std::to_string(size) + "}\r\n";
    parser.feed(head.data(), head.size());
    ImapResponse response;
    ASSERT_EQ(parser.next(response), ParseResult::need_more);
    std::string block(65536, 'm');
    // 104857600 / 65536 is exactly 1600 blocks, so the last block ends the literal and no body
    // byte falls into the tail.
    for (uint64_t fed = 0; fed < size; fed += block.size()) {
        parser.feed(block.data(), block.size());
        ASSERT_EQ(parser.next(response), ParseResult::need_more);
    }
    std::string tail = " FLAGS (\\Seen))\r\n";
    parser.feed(tail.data(), tail.size());
    ASSERT_EQ(parser.next(response), ParseResult::response);
    EXPECT_EQ(sink.bytes, size);
    EXPECT_EQ(sink.sum, size / 4096 * 'm');
    EXPECT_EQ(sink.ends, 1);
    EXPECT_EQ(imap_test::dump(response), "* #7 FETCH (UID #70 S\"BODY[]\"[] {104857600}streamed FLAGS (\\Seen))");
    EXPECT_TRUE(parser.finish());
}

// A new setting applies from the next literal: the one under way keeps
// the sink it began with.
TEST(ImapParserStreaming, ChangingTheSinkMidLiteral)
{
    RecordingSink sink;
    ImapParser parser;
    // Threshold 1, so the 10-byte literal is streamed from its first five bytes on.
    parser.set_literal_sink(&sink, 1);
    std::string first = "* 1 X {10}\r\nabcde";
    parser.feed(first.data(), first.size());
    ImapResponse response;
    ASSERT_EQ(parser.next(response), ParseResult::need_more);
    // Changed while the 10-byte literal is half read: its other five bytes still reach sink, while
    // the 3-byte literal that follows stays in the tree.
    parser.set_literal_sink(nullptr, 0);
    std::string rest = "fghij{3}\r\nxyz\r\n";
    parser.feed(rest.data(), rest.size());
    ASSERT_EQ(parser.next(response), ParseResult::response);
    EXPECT_EQ(imap_test::dump(response), "* #1 X {10}streamed {3}\"xyz\"");
    ASSERT_EQ(sink.bytes.size(), 1u);
    EXPECT_EQ(sink.bytes[0], "abcdefghij");
    EXPECT_EQ(sink.ends, 1);
}

TEST(ImapParserStreaming, AStreamThatEndsInsideTheLiteralGetsNoEnd)
{
    RecordingSink sink;
    ImapParser parser;
    parser.set_literal_sink(&sink, 1);
    // Cuts before "--outer--\r\n", the last 11 bytes of the body, so 737 - 11 = 726 bytes of the
    // literal arrive.
    std::string cut = fetch_message.substr(0, fetch_message.find("--outer--"));
    EXPECT_EQ(imap_test::transcript(cut, {}, std::move(parser)),
              "truncated: the input ended inside a literal, 726 of 737 bytes read");
    EXPECT_EQ(sink.starts.size(), 1u);
    // The sink saw begin and data but no end, which tells a cut body from a whole one.
    EXPECT_EQ(sink.ends, 0);
    EXPECT_EQ(sink.bytes[0], body_of(fetch_message, 726));
}

}  // namespace
