// The composer on its own: one message written twice (a counting pass,
// then the bytes) is the same message, and a failing sink is a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/byte_sink.h"
#include "send/dot_stuffing.h"
#include "send/message_composer.h"

namespace {

class FailingSink : public ByteSink {
public:
    explicit FailingSink(size_t room) : room_(room) {}
    void write(const char*, size_t length) override
    {
        if (length > room_) fail();
        room_ = length > room_ ? 0 : room_ - length;
    }

private:
    size_t room_;
};

Envelope envelope()
{
    Envelope e;
    e.from = "me@test.example";
    e.to = "you@test.example, them@test.example";
    e.cc = "copy@test.example";
    e.subject = "Twice";
    return e;
}

// The percentages a message reports.
class Percentages : public ProgressListener {
public:
    int progress(int percent) override
    {
        seen.push_back(percent);
        return 0;
    }
    void progress_bytes(uint64_t done, uint64_t total) override
    {
        EXPECT_LE(done, total);
        most_bytes = done;
    }
    std::vector<int> seen;
    uint64_t most_bytes = 0;
};

std::string file_of(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

}  // namespace

TEST(Composer, CountingPassAndWritingPassAgree)
{
    char dir[] = "/tmp/tavrin-composer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/data.bin";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 100000; ++i) out.put(static_cast<char>(i * 7));
    }
    MessageComposer c;
    c.html = c.alternative = 1;
    ASSERT_TRUE(c.add_attachment(file.c_str(), "", 0));
    const std::string body = "<p>Hello</p>\r\n.dot\r\n";
    c.begin_message();
    CountingSink counted;
    MemorySink first, second;
    Envelope e = envelope();
    ASSERT_EQ(c.write_message(e, false, body.data(), body.size(), counted, true), 1);
    ASSERT_EQ(c.write_message(e, false, body.data(), body.size(), first, true), 1);
    ASSERT_EQ(c.write_message(e, false, body.data(), body.size(), second, true), 1);
    EXPECT_EQ(counted.count(), first.length());
    EXPECT_TRUE(first.bytes() == second.bytes());
    EXPECT_NE(first.bytes().find("multipart/mixed"), std::string::npos);
    // A new message gets new boundaries and a new id.
    std::string first_id = c.message_id();
    c.begin_message();
    MemorySink third;
    ASSERT_EQ(c.write_message(e, false, body.data(), body.size(), third, true), 1);
    EXPECT_FALSE(third.bytes() == first.bytes());
    EXPECT_NE(c.message_id(), first_id);
    c.clear_attachments(0);
    std::remove(file.c_str());
    rmdir(dir);
}

TEST(Composer, AFailedWriteFailsTheMessage)
{
    for (size_t room : {0u, 100u, 5000u}) {
        MessageComposer c;
        std::string body(20000, 'x');
        FailingSink sink(room);
        c.begin_message();
        EXPECT_EQ(c.write_message(envelope(), false, body.data(), body.size(), sink, true), -1) << room;
    }
}

// A measured message: its measure is the bytes the wire gets (dots doubled,
// bare line ends repaired, base64 parts counted from their files' sizes),
// and its progress runs from 0 to exactly 100, never back and never past.
// Without a measure only the 0 and the 100 are told.
TEST(Composer, AMeasureIsTheWireSizeAndProgressEndsAtExactlyAHundred)
{
    char dir[] = "/tmp/tavrin-measure-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string binary;
    for (int i = 0; i < 300001; ++i) binary.push_back(static_cast<char>(i * 13));
    std::string bin = file_of(std::string(dir) + "/data.bin", binary);
    std::string text = file_of(std::string(dir) + "/notes.txt", ".first\nbare LF\n.\nend");
    const struct {
        const char* what;
        bool html;
        std::vector<std::string> files;
        std::string body;
    } cases[] = {
        {"plain body", false, {}, ".leading dot\r\nbare LF\n.\r\n" + std::string(5000, 'y')},
        {"HTML with a binary part", true, {bin}, "<p>Hello</p>\r\n.dot\r\n"},
        {"text and binary parts", false, {text, bin}, "see the files\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        MessageComposer c;
        c.html = c.alternative = k.html;
        c.piece_size = 1000;
        for (const std::string& f : k.files) ASSERT_TRUE(c.add_attachment(f.c_str(), "", 0));
        Percentages told;
        c.listener = &told;
        c.begin_message();
        CountingSink counted;
        DotStuffingSink measured(counted);
        ASSERT_EQ(c.measure(envelope(), false, k.body.data(), k.body.size(), measured, true), 1);
        measured.finish();
        EXPECT_TRUE(told.seen.empty()) << "the measure told progress";
        MemorySink wire;
        DotStuffingSink stuffed(wire);
        ASSERT_EQ(c.write_message(envelope(), false, k.body.data(), k.body.size(), stuffed, true), 1);
        stuffed.finish();
        EXPECT_EQ(counted.count(), wire.length());
        ASSERT_GE(told.seen.size(), 3u);
        EXPECT_EQ(told.seen.front(), 0);
        EXPECT_EQ(told.seen.back(), 100);
        for (size_t i = 1; i < told.seen.size(); ++i) EXPECT_LE(told.seen[i - 1], told.seen[i]);
        EXPECT_EQ(told.most_bytes, c.total_size);

        Percentages unmeasured;
        c.listener = &unmeasured;
        MemorySink again;
        ASSERT_EQ(c.write_message(envelope(), false, k.body.data(), k.body.size(), again, true), 1);
        EXPECT_EQ(unmeasured.seen, (std::vector<int>{0, 100}));
        c.clear_attachments(0);
    }
    std::remove(bin.c_str());
    std::remove(text.c_str());
    rmdir(dir);
}

TEST(Composer, ExactPartsKeepATextFilesBytesAndThreadLinesFollowTheId)
{
    char dir[] = "/tmp/tavrin-composer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Line ends of every kind and no final one: a text part would change them.
    const std::string notes = "one\ntwo\r\nthree\rfour";
    std::string file = file_of(std::string(dir) + "/notes.txt", notes);
    MessageComposer c;
    c.exact_parts = 1;
    c.in_reply_to = "<c@test.example>";
    c.references = "<a@test.example> <c@test.example>";
    ASSERT_TRUE(c.add_attachment(file.c_str(), "", 0));
    const std::string body = "Forwarded.\r\n";
    c.begin_message();
    MemorySink out;
    Envelope e = envelope();
    ASSERT_EQ(c.write_message(e, false, body.data(), body.size(), out, false), 1);
    const std::string& m = out.bytes();
    EXPECT_NE(m.find("Content-Transfer-Encoding: base64\r\n\r\nb25lCnR3bw0KdGhyZWUNZm91cg==\r\n"), std::string::npos)
        << m;
    size_t id = m.find("Message-ID: ");
    ASSERT_NE(id, std::string::npos);
    EXPECT_EQ(m.find("In-Reply-To: <c@test.example>\r\nReferences: <a@test.example> <c@test.example>\r\n"),
              m.find("\r\n", id) + 2)
        << m;
    c.clear_attachments(0);
    std::remove(file.c_str());
    rmdir(dir);
}
