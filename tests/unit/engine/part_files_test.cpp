// Named parts stored while the message is parsed: fed one byte at a time,
// every file holds what the part held in memory (text parts with LF line
// ends), under the name its entry shows; a dropped part, a container and
// an empty part named by its identifier leave no file; a parse that ends
// inside a part leaves no half file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../../support/file_text.h"
#include "../../support/python_corpus.h"
#include "base/base64.h"
#include "base/text_stream.h"
#include "engine/core/stored_names.h"
#include "engine/receive/part_files.h"
#include "retrieve/message_parser.h"
#include "retrieve/parsed_message.h"

namespace {

// Settings that extract parts.
ParseSettings extracting(int prefer_html = 0)
{
    ParseSettings s;
    s.extract_parts = 1;
    s.prefer_html = prefer_html;
    return s;
}

struct Entry {
    std::string name, type, data;
    bool stored;
};

std::vector<Entry> entries(const ParsedMessage& m)
{
    std::vector<Entry> out;
    for (const MessagePart& part : m.parts) {
        // A stored part's bytes are in its file, not in memory.
        size_t size = part.stored() ? 0 : static_cast<size_t>(part.size);
        out.push_back({part.name.c_str(), part.mime_type().c_str(), std::string(part.bytes(), size), part.stored()});
    }
    return out;
}

bool is_text(const std::string& type) { return type.compare(0, 4, "text") == 0 || type == "message/rfc822"; }

std::set<std::string> files_in(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

class PartFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/tavrin-parts-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    void empty_dir() const { std::system(("rm -f " + dir + "/*").c_str()); }

    // The message's parts as the parser keeps them in memory.
    static std::vector<Entry> in_memory(const std::string& m, int prefer_html = 0)
    {
        ParsedMessage r;
        MessageEvents events;
        MessageParser parser(r, extracting(prefer_html), events, 0);
        parser.feed(m.data(), m.size());
        parser.finish();
        return entries(r);
    }

    // The same with the named parts stored as they come, fed in pieces.
    std::vector<Entry> streamed(const std::string& m, size_t piece, size_t stop_at = std::string::npos)
    {
        stored_names().clear();
        ParsedMessage r;
        PartFiles files(string(dir.c_str()), false, false);
        MessageParser parser(r, extracting(), files, 0);
        size_t end = stop_at < m.size() ? stop_at : m.size();
        for (size_t at = 0; at < end; at += piece) parser.feed(m.data() + at, std::min(piece, end - at));
        if (stop_at != std::string::npos) {
            files.abandon();
            return {};
        }
        parser.finish();
        EXPECT_FALSE(files.take_failure());
        return entries(r);
    }

    std::string dir;
};

std::vector<std::string> messages()
{
    std::vector<std::string> all = {
        crlf("Subject: s\nContent-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: text/plain\n\nbody\n"
             "--A\nContent-Type: text/plain; name=t.txt\nContent-Transfer-Encoding: quoted-printable\n\n"
             "line one=0D\nline two\r=\nend\n\n--A\nContent-Type: application/octet-stream; name=b.bin\n"
             "Content-Transfer-Encoding: base64\n\nAAECDQoNCg0=\n--A\nContent-Type: image/png\nContent-ID: <img@x>\n\n"
             "PNG\n\n--A\nContent-Type: image/png\nContent-ID: <empty@x>\n\n--A\n"
             "Content-Disposition: attachment; filename=\"empty.txt\"\n\n--A\n"
             "Content-Type: multipart/alternative; boundary=B\nContent-ID: <box@x>\n\n--B\n"
             "Content-Type: text/plain; name=alt.txt\n\nplain\n--B\nContent-Type: text/html; name=alt.html\n\n<p>\n"
             "--B--\n--A\nContent-Type: text/plain; name=t.txt\n\nsame name\n--A--\n"),
        // A message whose one body is a base64 file, with a name or only an identifier.
        crlf("Subject: s\nContent-Type: application/pdf; name=whole.pdf\nContent-Transfer-Encoding: base64\n\n"
             "JVBERi0xLjQK\nAAECAw==\n"),
        crlf("Subject: s\nContent-Type: image/gif\nContent-ID: <g@x>\nContent-Transfer-Encoding: base64\n\nR0lGODlh\n"),
        // A UU block in a message without parts, and one inside a part.
        crlf("Subject: uu\n\ntext before\nbegin 644 pic.bin\n$80T*8@``\n`\nend\ntext after\n"),
        crlf("Subject: uu\nContent-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: text/plain; name=in.txt\n\n"
             "before\nbegin 644 pic.bin\n$80T*8@``\n`\nend\nafter\n--A--\n"),
    };
    std::vector<std::string> python = python_test_messages();
    all.insert(all.end(), python.begin(), python.end());
    return all;
}

}  // namespace

TEST_F(PartFilesTest, EveryNamedPartIsInItsFileAsItWasInMemory)
{
    std::vector<std::string> all = messages();
    ASSERT_GT(all.size(), 40u) << "Python's email test data (libpython3.11-testsuite) is missing";
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t piece : {size_t(1), size_t(7), size_t(65536)}) {
            empty_dir();
            std::vector<Entry> memory = in_memory(all[i]), stored = streamed(all[i], piece);
            ASSERT_EQ(stored.size(), memory.size()) << "message " << i;
            std::set<std::string> expected_files;
            for (size_t p = 0; p < memory.size(); ++p) {
                const Entry &m = memory[p], &s = stored[p];
                EXPECT_EQ(s.stored, !m.name.empty()) << "message " << i << " part " << p;
                if (m.name.empty()) {
                    EXPECT_EQ(s.data, m.data) << "message " << i << " part " << p;
                    continue;
                }
                // The name may have become a copy name; the file holds the part.
                EXPECT_NE(s.name.find(m.name), std::string::npos) << s.name << " for " << m.name;
                expected_files.insert(s.name);
                EXPECT_EQ(slurp(dir + "/" + s.name), is_text(m.type) ? lf(m.data) : m.data)
                    << "message " << i << " part " << p << " " << s.name << ", pieces of " << piece;
            }
            EXPECT_EQ(files_in(dir), expected_files) << "message " << i;
        }
    }
    // The first message in detail.
    empty_dir();
    std::vector<Entry> parts = streamed(all[0], 1);
    std::vector<std::string> names;
    for (const Entry& e : parts) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"", "t.txt", "b.bin", "img_x", "", "empty.txt", "alt.txt",
                                               "Copy1_t.txt"}));
    EXPECT_EQ(slurp(dir + "/t.txt"), "line one\r\nline two\rend\n");
    EXPECT_EQ(slurp(dir + "/b.bin"), std::string("\x00\x01\x02\r\n\r\n\r", 8));
    EXPECT_EQ(slurp(dir + "/img_x"), "PNG\r\n");  // not text: its bytes as they are
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"t.txt", "b.bin", "img_x", "empty.txt", "alt.txt", "Copy1_t.txt"}));
}

// A message that ends inside a part (the connection went): no half file.
TEST_F(PartFilesTest, AnUnfinishedPartLeavesNoFile)
{
    std::string m = crlf("Subject: s\nContent-Type: multipart/mixed; boundary=A\n\n--A\n"
                         "Content-Type: application/octet-stream; name=done.bin\n\ncomplete\n--A\n"
                         "Content-Type: application/octet-stream; name=cut.bin\n\nthe first half of it");
    streamed(m, 5, m.size() - 3);
    EXPECT_EQ(files_in(dir), std::set<std::string>{"done.bin"});
}

// A part's file that cannot be written in full (here: past the largest
// file the process may write) fails the message, says so and keeps no
// part of it that looks whole, however the bytes come.
TEST_F(PartFilesTest, APartWhoseWriteFailsFailsTheMessage)
{
    std::string data(600 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    MemorySink encoded;
    {
        Base64Encoder e(encoded, 76);
        e.write(data.data(), data.size());
        e.finish();
    }
    std::string m = crlf("Subject: s\nContent-Type: multipart/mixed; boundary=A\n\n--A\n"
                         "Content-Type: application/octet-stream; name=big.bin\nContent-Transfer-Encoding: base64\n\n") +
                    encoded.bytes() + crlf("\n--A--\n");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 100 * 1024;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (size_t piece : {size_t(7), size_t(65536)}) {
        empty_dir();
        stored_names().clear();
        error_stream.clear();
        ParsedMessage r;
        PartFiles files(string(dir.c_str()), false, false);
        MessageParser parser(r, extracting(), files, 0);
        for (size_t at = 0; at < m.size(); at += piece) parser.feed(m.data() + at, std::min(piece, m.size() - at));
        parser.finish();
        EXPECT_TRUE(files.take_failure()) << "pieces of " << piece;
        EXPECT_NE(error_stream.contents().find("Could not write attachment file: '" + dir + "/big.bin'"),
                  std::string::npos)
            << error_stream.contents();
        EXPECT_LT(slurp(dir + "/big.bin").size(), data.size());
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
}

// Whichever way a part reaches its file (streamed while the message is
// parsed, or kept in memory and stored afterwards), a link or a file
// already at its name is replaced whole, never written through.
TEST_F(PartFilesTest, ALinkAtAPartsNameIsReplacedNotWrittenThrough)
{
    std::string m = crlf("Subject: s\nContent-Type: multipart/mixed; boundary=A\n\n--A\n"
                         "Content-Type: application/octet-stream; name=x.bin\n\nnew bytes\n--A--\n");
    const struct {
        const char* route;
        bool streamed;
    } routes[] = {{"streamed", true}, {"kept", false}};
    for (const auto& route : routes) {
        empty_dir();
        stored_names().clear();
        std::string outside = dir + "/../" + dir.substr(dir.rfind('/') + 1) + "-outside";
        { std::ofstream(outside) << "keep me"; }
        ASSERT_EQ(symlink(outside.c_str(), (dir + "/x.bin").c_str()), 0);
        if (route.streamed) {
            streamed(m, 3);
        } else {
            string name("x.bin");
            EXPECT_TRUE(write_attachment_file(string(dir.c_str()), name, "new bytes", 9, false, false));
            EXPECT_STREQ(name.c_str(), "x.bin");
        }
        struct stat st {};
        ASSERT_EQ(lstat((dir + "/x.bin").c_str(), &st), 0) << route.route;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << route.route;
        EXPECT_EQ(slurp(dir + "/x.bin").substr(0, 9), "new bytes") << route.route;
        EXPECT_EQ(slurp(outside), "keep me") << route.route;
        std::remove(outside.c_str());
    }
}
