// Composed messages, written with "-mf" and read back by Python's email
// package: structure, decoded parts byte for byte, headers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "../../support/command.h"
#include "../../support/file_text.h"
#include "platform/paths.h"
#include "send/html_to_text.h"
#include "send/tp_client.h"

namespace {

using Outcome = CommandResult;

// Runs a whole command line through the support helper; the status, out and err of every run below
// come from the CommandResult this returns.
Outcome shell(const std::string& command) { return run_command_line(command); }

// Each test gets a fresh temporary folder; message files, inputs and the part and header files
// that the Python helpers write are all kept in it and removed afterwards.
class Compose : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the template must be a writable array rather
        // than a pointer to a literal.
        char t[] = "/tmp/tvmfXXXXXX";
        // A fatal failure in SetUp stops gtest from running the test body, so no test runs with an
        // empty dir.
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    // The folder name comes from mkdtemp and has no blanks or quotes, so it can be passed to the
    // shell unquoted.
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const
    {
        // Binary mode keeps CR and 8-bit bytes as given; the temporary stream flushes and closes
        // when the statement ends, before any run reads the file.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string random_bytes(size_t n, unsigned seed = 1) const
    {
        // A fixed seed gives the same bytes on every run, and different seeds give different
        // files; the cast keeps only the low 8 bits of each 32-bit draw.
        std::mt19937 rng(seed);
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        return s;
    }
    // tavrin with the arguments (each in single quotes) writing to OUT.
    Outcome tavrin(const std::vector<std::string>& args, const std::string& stdin_text = "") const
    {
        std::string cmd = std::string(TAVRIN_BINARY);
        for (const std::string& a : args) cmd += " '" + a + "'";
        // With no text, stdin is /dev/null, so a run that would read a body from stdin sees end of
        // input at once instead of waiting.
        if (!stdin_text.empty()) {
            // Text for stdin goes through a file in the folder so that it reaches the program byte
            // for byte.
            std::ofstream(path("stdin.txt"), std::ios::binary) << stdin_text;
            cmd += " < " + path("stdin.txt");
        } else {
            cmd += " < /dev/null";
        }
        return shell(cmd);
    }
    // The description of a message file by Python's email package.
    std::string tree(const std::string& message) const
    {
        // The script's stdout is the tree text; the tests then read part-N files from the folder
        // passed as the second argument, holding each decoded part.
        return shell("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) + "/tests/support/mime_tree.py " +
                     message + " " + dir)
            .out;
    }
    // The tree with its boundary values replaced by B1, B2 ... in order.
    static std::string without_boundaries(const std::string& text, std::set<std::string>* seen = nullptr)
    {
        // Boundaries are random, so they are renamed before trees are compared as text.
        std::string out;
        std::istringstream lines(text);
        std::string line;
        // The count runs over the whole text, so names follow the printed order: the outermost
        // multipart is B1.
        int n = 0;
        while (std::getline(lines, line)) {
            // For example "multipart/mixed boundary=abc123 x" becomes "multipart/mixed boundary=B1
            // x"; the value runs from just after the 9 characters of "boundary=" up to the next
            // blank.
            size_t at = line.find("boundary=");
            if (at != std::string::npos) {
                size_t end = line.find(' ', at);
                // When no blank follows, end is npos and the length npos - at - 9 is still huge,
                // so substr takes the rest of the line.
                if (seen) seen->insert(line.substr(at + 9, end - at - 9));
                line = line.substr(0, at) + "boundary=B" + std::to_string(++n) +
                       (end == std::string::npos ? "" : line.substr(end));
            }
            // getline drops each '\n', so it is put back, and the last line also ends with one.
            out += line + "\n";
        }
        return out;
    }

    // Set once in SetUp; each path() and each helper script call is relative to it.
    std::string dir;
};

// Sender, recipient and subject that most tests need.
const char* const common[] = {"-from:me@test.example", "-to:you@test.example", "-s:Test"};

std::vector<std::string> with_common(std::vector<std::string> args)
{
    // The common arguments go first, so a test's own arguments follow them on the command line.
    args.insert(args.begin(), std::begin(common), std::end(common));
    return args;
}

}  // namespace

TEST_F(Compose, HtmlAlternativeRelatedAndAttachmentNestAndDecode)
{
    // The page has a reference and a bold word for the plain text to convert, and an image that
    // refers to the inline part by its cid.
    write("page.html", "<html><body><p>Hello&nbsp;<b>you</b></p><img src=\"cid:logo\"></body></html>");
    write("logo.png", random_bytes(700, 2));
    write("data.bin", random_bytes(5000, 3));
    // With "-mf", "-host:" names the message file the run writes; "-alt" asks for a plain text
    // twin of the HTML body.
    Outcome r = tavrin(with_common({"-mf", "-host:" + path("out.eml"), "-file:" + path("page.html"), "-html", "-alt",
                                "-i:" + path("logo.png") + "|cid:logo", "-a:" + path("data.bin")}));
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind from position 0 matches only at the start, so this checks that the report begins with
    // "Sent ".
    EXPECT_EQ(r.out.rfind("Sent ", 0), 0u);
    std::set<std::string> boundaries;
    std::string t = without_boundaries(tree(path("out.eml")), &boundaries);
    // Searching for "multipart/mixed" skips the header lines the tree prints first, and the
    // structure from there to the end must match exactly.
    EXPECT_EQ(t.substr(t.find("multipart/mixed")),
              "multipart/mixed boundary=B1\n"
              "  multipart/alternative boundary=B2\n"
              "    text/plain cte=quoted-printable part-1\n"
              "    multipart/related boundary=B3\n"
              "      text/html cte=quoted-printable part-2\n"
              "      image/png name=logo.png cid=<logo> cte=base64 part-3\n"
              "  application/octet-stream name=data.bin cte=base64 part-4\n");
    // The set drops duplicates, so three entries means each of the three multiparts has a boundary
    // of its own.
    EXPECT_EQ(boundaries.size(), 3u);
    // Python gives text parts with LF line ends; a text part ends with the
    // line end that precedes its boundary.
    EXPECT_EQ(slurp(path("part-1")), "\n\nHello YOU\n\nIMAGE cid:logo\n\n\n");
    // The HTML part decodes to the file as written plus the line end before the next boundary.
    EXPECT_EQ(slurp(path("part-2")), slurp(path("page.html")) + "\n");
    EXPECT_EQ(slurp(path("part-3")), slurp(path("logo.png")));
    EXPECT_EQ(slurp(path("part-4")), slurp(path("data.bin")));
}

// One text and one binary attachment; the text one gets quoted-printable and the binary one
// base64, and both must decode to the exact input bytes.
TEST_F(Compose, AttachmentsDecodeByteForByteInEveryEncoding)
{
    // The text has a line that starts with a dot, an 8-bit byte, an '=' and no final line end,
    // each of which quoted-printable must handle.
    write("notes.txt", "first line\n.starts with a dot\ncaf\xe9 = au lait\nlast");
    write("data.bin", random_bytes(100000, 4));
    Outcome r = tavrin(with_common({"-mf", "-host:" + path("out.eml"), "-msg:body", "-a:" + path("notes.txt"),
                                "-a:" + path("data.bin")}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string t = tree(path("out.eml"));
    // Part 1 is the "-msg" body, so the first attachment is part 2.
    EXPECT_NE(t.find("text/plain name=notes.txt cte=quoted-printable part-2"), std::string::npos) << t;
    EXPECT_EQ(slurp(path("part-2")), "first line\n.starts with a dot\ncaf\xe9 = au lait\nlast");
    // In the raw file each LF is written as CRLF, the leading dot as =2E, the 8-bit byte as =E9
    // and '=' as =3D; decoding restores the LF text above exactly.
    EXPECT_NE(slurp(path("out.eml")).find("first line\r\n=2Estarts with a dot\r\ncaf=E9 =3D au lait\r\nlast"),
              std::string::npos);
    EXPECT_EQ(slurp(path("part-3")), slurp(path("data.bin")));

    // "-uue" sends the attachment uuencoded instead of base64.
    Outcome uu = tavrin(with_common({"-mf", "-host:" + path("uu.eml"), "-msg:body", "-uue", "-a:" + path("data.bin")}));
    ASSERT_EQ(uu.status, 0) << uu.err;
    std::string raw = slurp(path("uu.eml"));
    // The uuencoded data starts right after the blank line that ends the part headers, with LF
    // line ends rather than CRLF.
    EXPECT_NE(raw.find("Content-Transfer-Encoding: X-UUencode\r\n\r\nbegin 644 data.bin\n"), std::string::npos);
    std::string ut = tree(path("uu.eml"));
    EXPECT_NE(ut.find("application/octet-stream name=data.bin cte=X-UUencode part-2"), std::string::npos) << ut;
    EXPECT_EQ(slurp(path("part-2")), slurp(path("data.bin")));  // 100000 bytes: no line starts with '.'

    // A 14-byte file gives a single data line whose length character is a dot.
    write("fourteen.bin", "abcdefghijklmn");  // a last line of 14 bytes starts with '.', doubled
    Outcome dots = tavrin(with_common({"-mf", "-host:" + path("dots.eml"), "-msg:body", "-uue", "-a:" + path("fourteen.bin")}));
    ASSERT_EQ(dots.status, 0);
    // The expected text shows the doubled dot on the data line, then the empty line and "end" that
    // close a uuencoded file.
    EXPECT_NE(slurp(path("dots.eml")).find("begin 644 fourteen.bin\n..86)C9&5F9VAI:FML;6X`\n`\nend\n"),
              std::string::npos);
}

TEST_F(Compose, FolderAttachmentFailsLikeAMissingFile)
{
    // A folder exists under the name, so opening it as an attachment fails with "Is a directory".
    ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
    Outcome missing = tavrin(with_common({"-mf", "-host:" + path("missing.eml"), "-msg:x", "-a:" + path("missing")}));
    Outcome folder = tavrin(with_common({"-mf", "-host:" + path("folder.eml"), "-msg:x", "-a:" + path("folder")}));
    EXPECT_EQ(missing.status, 1) << missing.err;
    EXPECT_EQ(folder.status, 1) << folder.err;
    // The message names the path and the system error text and ends with CRLF.
    EXPECT_EQ(folder.err,
              "The attachment '" + path("folder") + "' cannot be read: Is a directory; nothing was sent.\r\n");
    // Neither run leaves a message file behind, not even a partial one.
    EXPECT_FALSE(std::ifstream(path("folder.eml")).good());
    EXPECT_FALSE(std::ifstream(path("missing.eml")).good());
}

TEST_F(Compose, EncodedHeadersAndRecipientRules)
{
    // The test passes its own sender and subject here because they carry the 8-bit byte under
    // test.
    Outcome r = tavrin({"-mf", "-host:" + path("out.eml"), "-from:Jos\xe9 Ruiz <jose@test.example>",
                    "-to:a@test.example,\\b@test.example,!c@test.example", "-s:No. Caf\xe9", "-msg:x"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string raw = slurp(path("out.eml"));
    // The entry starting with a backslash is left out, the '!' before c is not written, and the
    // two kept addresses are folded onto two lines.
    EXPECT_NE(raw.find("To: a@test.example,\r\n\tc@test.example\r\n"), std::string::npos) << raw;
    // The whole subject is one encoded word, so its dot and blank are encoded too, as =2E and =20.
    EXPECT_NE(raw.find("Subject: =?iso-8859-1?Q?No=2E=20Caf=E9?=\r\n"), std::string::npos);
    // Bytes that are not UTF-8 keep the iso-8859-1 label; a plain word of
    // the name stays plain, and the blank before '<' outside any word.
    EXPECT_NE(raw.find("From: =?iso-8859-1?Q?Jos=E9?= Ruiz <jose@test.example>\r\n"), std::string::npos) << raw;
    std::string t = tree(path("out.eml"));
    // The tree shows decoded headers as UTF-8, so the iso-8859-1 byte shows up here as two bytes.
    EXPECT_NE(t.find("Subject: No. Caf\xc3\xa9"), std::string::npos) << t;  // decoded, shown as UTF-8
    EXPECT_NE(t.find("From: Jos\xc3\xa9 Ruiz <jose@test.example>"), std::string::npos) << t;

    Outcome hidden = tavrin({"-mf", "-host:" + path("hide.eml"), "-from:me@test.example",
                         "-to:a@test.example,b@test.example", "-hide", "-msg:x"});
    ASSERT_EQ(hidden.status, 0);
    // With "-hide" the file has no To header at all.
    EXPECT_EQ(slurp(path("hide.eml")).find("To:"), std::string::npos);
}

TEST_F(Compose, MimeTypesByExtension)
{
    // photo.gif is used only by the "-text" run below.
    for (const char* name : {"page.HTML", "scan.tiff", "README", "photo.gif"}) write(name, "content\n");
    Outcome r = tavrin(with_common({"-mf", "-host:" + path("out.eml"), "-msg:x", "-a:" + path("page.HTML"),
                                "-a:" + path("scan.tiff"), "-a:" + path("README")}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string raw = slurp(path("out.eml"));
    // The extension is matched without regard to case, so page.HTML is text/html.
    EXPECT_NE(raw.find("Content-Type: text/html; name=\"page.HTML\"\r\n"), std::string::npos);
    EXPECT_NE(raw.find("Content-Type: image/tiff; name=\"scan.tiff\"\r\n"), std::string::npos);
    // A name with no extension falls back to application/octet-stream with type=Binary, an
    // attachment disposition and base64.
    EXPECT_NE(raw.find("Content-Type: application/octet-stream; name=\"README\"; type=Binary\r\n"
                       "Content-Disposition: attachment; filename=\"README\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n"),
              std::string::npos);
    // "-text" makes the attachment text/plain whatever its extension.
    Outcome text = tavrin(with_common({"-mf", "-host:" + path("text.eml"), "-msg:x", "-text", "-a:" + path("photo.gif")}));
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(slurp(path("text.eml")).find("Content-Type: text/plain; name=\"photo.gif\"\r\n"), std::string::npos);
}

TEST_F(Compose, HeaderLinesAndPlainBodies)
{
    write("dots.txt", ".leading dot\nsecond\n");
    // "-qp:0" leaves the body unencoded, which is why it is sent as 7bit with only its dots and
    // line ends changed.
    Outcome r = tavrin(with_common({"-mf", "-host:" + path("low.eml"), "-low", "-hdr:X-Tool: mine", "-mdn", "-qp:0",
                                    "-file:" + path("dots.txt")}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string low = slurp(path("low.eml"));
    EXPECT_NE(low.find("X-Priority: 4 (Low)\r\n"), std::string::npos);
    EXPECT_NE(low.find("Importance: Low\r\n"), std::string::npos);
    EXPECT_NE(low.find("Disposition-Notification-To: me@test.example\r\n"), std::string::npos);
    // This run writes no X-Mailer header.
    EXPECT_EQ(low.find("X-Mailer"), std::string::npos);
    // The header from "-hdr" sits directly before the priority lines.
    EXPECT_NE(low.find("X-Tool: mine\r\nX-Priority: 4 (Low)\r\n"), std::string::npos);
    // The body line starting with a dot gets a second dot, and its LF becomes CRLF.
    EXPECT_NE(low.find("\r\n..leading dot\r\nsecond\r\n"), std::string::npos) << low;
    EXPECT_NE(low.find("Content-Transfer-Encoding: 7bit\r\n"), std::string::npos);
    EXPECT_NE(low.rfind("\r\n"), std::string::npos);
    EXPECT_EQ(low.find("\r\n.\r\n"), std::string::npos);  // the file gets no final "."

    // "-raw" writes the given text as the whole message, with no added headers: even the common
    // From, To and Subject are absent.
    Outcome raw = tavrin(with_common({"-mf", "-host:" + path("raw.eml"), "-raw", "-msg:Subject: as is\r\n\r\nbody"}));
    ASSERT_EQ(raw.status, 0);
    // The only change is the CRLF added after the last line.
    EXPECT_EQ(slurp(path("raw.eml")), "Subject: as is\r\n\r\nbody\r\n");
}

TEST_F(Compose, SendDriverChecksAndCounts)
{
    Outcome no_from = tavrin({"-mf", "-host:" + path("x.eml"), "-to:a@test.example", "-msg:x"});
    EXPECT_EQ(no_from.status, 1);
    // Each missing-input check ends the run with status 1 and a one-line message ending in CRLF.
    EXPECT_EQ(no_from.err, "Missing from address\r\n");
    Outcome no_to = tavrin({"-mf", "-host:" + path("x.eml"), "-from:a@test.example", "-msg:x"});
    EXPECT_EQ(no_to.status, 1);
    EXPECT_EQ(no_to.err, "Missing to address\r\n");
    Outcome no_file = tavrin(with_common({"-mf", "-host:" + path("x.eml"), "-file:" + path("nope.txt")}));
    EXPECT_EQ(no_file.status, 1);
    EXPECT_EQ(no_file.err, "Missing data file: " + path("nope.txt") + "\r\n");

    // "-cnt:3" sends the message three times; all three go into the same file.
    Outcome three = tavrin(with_common({"-mf", "-host:" + path("three.eml"), "-cnt:3", "-msg:x"}));
    ASSERT_EQ(three.status, 0);
    size_t summaries = 0;
    // Each match moves the search one past its start, so every "Sent " report is counted once.
    for (size_t at = 0; (at = three.out.find("Sent ", at)) != std::string::npos; ++at) ++summaries;
    EXPECT_EQ(summaries, 3u);
    std::string all = slurp(path("three.eml"));
    size_t messages = 0;
    // Three From lines in one file show that later messages are added to the file instead of
    // replacing it.
    for (size_t at = 0; (at = all.find("From: me@test.example", at)) != std::string::npos; ++at) ++messages;
    EXPECT_EQ(messages, 3u);

    write("lf.txt", "one\ntwo\n");
    Outcome lf = tavrin(with_common({"-mf", "-host:" + path("lf.eml"), "-file:" + path("lf.txt")}));
    ASSERT_EQ(lf.status, 0);
    // A data file with LF line ends is sent with CRLF after the blank line that ends the headers.
    EXPECT_NE(slurp(path("lf.eml")).find("\r\n\r\none\r\ntwo\r\n"), std::string::npos);

    // With neither "-msg" nor "-file" the body is read from stdin.
    Outcome stdin_body = tavrin(with_common({"-mf", "-host:" + path("in.eml"), "-q"}), "typed\nlines\n");
    ASSERT_EQ(stdin_body.status, 0);
    EXPECT_EQ(stdin_body.out, "");  // -q: no prompt and no summary
    EXPECT_NE(slurp(path("in.eml")).find("\r\n\r\ntyped\r\nlines\r\n"), std::string::npos);
}

TEST_F(Compose, RemoveOnlyAfterASuccessfulSend)
{
    write("a.bin", "attachment");
    write("body.txt", "body");
    // The message file's folder does not exist, so the write fails and "-rm" must delete nothing.
    Outcome failed = tavrin(with_common({"-mf", "-host:" + path("no/such/folder/x.eml"), "-rm", "-file:" + path("body.txt"),
                                     "-a:" + path("a.bin")}));
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(std::ifstream(path("a.bin")).good());
    EXPECT_TRUE(std::ifstream(path("body.txt")).good());
    Outcome ok = tavrin(with_common({"-mf", "-host:" + path("ok.eml"), "-rm", "-file:" + path("body.txt"),
                                 "-a:" + path("a.bin")}));
    // After a successful send both the attachment and the data file are removed.
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_FALSE(std::ifstream(path("a.bin")).good());
    EXPECT_FALSE(std::ifstream(path("body.txt")).good());
}

TEST_F(Compose, TrainModeSendsOneMessagePerFile)
{
    std::system(("mkdir -p " + path("in") + " " + path("out")).c_str());
    // Each input file holds its own name as text.
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) write(std::string("in/") + name, name);
    // A folder host with "-port:eml" writes one message file per message into the folder; "-train"
    // sends one message for each file matched by "-dir".
    Outcome r = tavrin(with_common({"-mf", "-host:" + path("out"), "-port:eml", "-msg:x", "-train",
                                "-dir:" + path("in") + "/*.txt"}));
    ASSERT_EQ(r.status, 0) << r.err;
    Outcome listing = shell("ls " + path("out") + " | wc -l");
    EXPECT_EQ(listing.out, "3\n");
    // grep -l lists each file with at least one attachment header once.
    Outcome attached = shell("grep -l 'Content-Disposition: attachment' " + path("out") + "/*.eml | wc -l");
    EXPECT_EQ(attached.out, "3\n");
    // grep -c prints "file:count"; counting lines that end in ":1" shows each file has exactly one
    // attachment.
    Outcome each_one = shell("grep -c 'Content-Disposition: attachment' " + path("out") + "/*.eml | grep -c ':1$'");
    EXPECT_EQ(each_one.out, "3\n");
}

TEST(MessageParts, DateOffsetsAndBoundaries)
{
    // The second argument is minutes west of UTC: 300 gives -0500, -60 gives +0100 and -330 gives
    // +0530.
    string west = message_date(0, 300);
    // The string goes through c_str() into a std::string so its last five characters can be
    // compared.
    EXPECT_EQ(std::string(west.c_str()).substr(west.length() - 5), "-0500");
    string east = message_date(0, -60);
    EXPECT_EQ(std::string(east.c_str()).substr(east.length() - 5), "+0100");
    string india = message_date(0, -330);
    EXPECT_EQ(std::string(india.c_str()).substr(india.length() - 5), "+0530");
    // A first argument of 1 gives a date that ends in " GMT" instead of a numeric offset.
    string gmt = message_date(1, 0);
    EXPECT_EQ(std::string(gmt.c_str()).substr(gmt.length() - 4), " GMT");
    // Two calls in a row give different boundaries.
    EXPECT_FALSE(make_boundary() == make_boundary());
}

TEST(HtmlToText, Samples)
{
    // Each case is HTML in and the expected text out: blocks add CRLF pairs, headings and bold are
    // upper-cased, links get their target in parentheses, list items start with "  * ", titles are
    // dropped, and outside pre runs of blanks shrink to one.
    struct Case { const char* html; const char* text; } cases[] = {
        {"<p>Hello&nbsp;<b>you</b></p>", "\r\n\r\nHello YOU\r\n\r\n"},
        {"<a href=\"x.htm\">here</a>", "here(x.htm)"},
        {"<pre>  a\n   b</pre> x   y", "  a\n   bx y"},
        {"<title>T</title><body>Main &amp; more &copy;</body>", "Main & more (C)"},
        {"<ul><li>one<li>two</ul>", "\r\n  * one\r\n  * two"},
        {"<h1>Title</h1>text", "\r\nTITLE\r\n\r\ntext"},
        {"a &unknown; b", "a  b"},
        {"<img alt='Logo' src=logo.png>", "IMAGE Logo "},
        // References in attribute values belong to the value.
        {"<a href=\"p?a=1&amp;b=2&#38;c=&#x33;\">menu</a>", "menu(p?a=1&b=2&c=3)"},
        {"<img alt=\"&quot;A&quot; &lt;b&gt;\" src='x.png?s=1&AMP;t=2'>", "IMAGE \"A\" <b> x.png?s=1&t=2"},
        // An '&' that starts no reference is text, up to any later ';'.
        {"AT&T rocks; Q&A &#;", "AT&T rocks; Q&A &#;"},
        {"&#65;&#x42;&#X43; &#0; &#xD800; &#1114112;", "ABC &#0; &#xD800; &#1114112;"},
    };
    // The length is passed apart from the text, so it is computed from each literal.
    for (const auto& c : cases)
        EXPECT_STREQ(html_to_text(c.html, std::char_traits<char>::length(c.html)).c_str(), c.text) << c.html;
    // Above ASCII a numeric reference follows the charset of the text.
    struct Coded { const char* charset; const char* text; } coded[] = {
        {"utf-8", "caf\xc3\xa9 \xe2\x82\xac"}, {"iso-8859-1", "caf\xe9 &#8364;"}, {"us-ascii", "caf&#233; &#8364;"},
    };
    const char* html = "caf&#233; &#8364;";
    for (const auto& c : coded)
        EXPECT_STREQ(html_to_text(html, std::strlen(html), c.charset).c_str(), c.text) << c.charset;
}

// Header values far longer than a line: folded at blanks into lines of at
// most 998 bytes, never cut, so no header line runs into the next.
TEST_F(Compose, LongHeaderValuesAreFoldedNeverGlued)
{
    // Each value is many times longer than the 998-byte limit on a header line.
    std::string words, addresses, name;
    for (int i = 0; i < 12000; ++i) words += (i ? " " : "") + std::string("word") + std::to_string(i);
    for (int i = 0; i < 5000; ++i) addresses += (i ? "," : "") + std::string("r") + std::to_string(i) + "@test.example";
    // The name ends with a blank, which becomes the blank before '<' in the From value.
    for (int i = 0; i < 12000; ++i) name += "Name" + std::to_string(i) + " ";
    struct Case {
        std::string option, header, value;
    } cases[] = {
        {"-s:", "Subject", words},
        {"-from:", "From", name + "<me@test.example>"},
        {"-to:", "To", addresses},
    };
    for (const Case& c : cases) {
        // The common arguments again, one of which is replaced by the long value below.
        std::vector<std::string> args = {"-from:me@test.example", "-to:you@test.example", "-s:Test"};
        // rfind at position 0 tests for a prefix, so only the option for this case is replaced.
        for (std::string& a : args)
            if (a.rfind(c.option, 0) == 0) a = c.option + c.value;
        args.insert(args.end(), {"-mf", "-host:" + path("long.eml"), "-msg:body"});
        Outcome r = tavrin(args);
        ASSERT_EQ(r.status, 0) << c.option << r.err;
        // header_lines.py prints "longest N", then each header name on its own line, and writes
        // each unfolded value to a header-<Name> file in the folder.
        std::string check = shell("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                                  "/tests/support/header_lines.py " + path("long.eml") + " " + dir)
                                .out;
        // atoi reads the number right after the 8 characters of "longest "; the later tests skip
        // these same 8 characters.
        int longest = std::atoi(check.c_str() + std::string("longest ").size());
        EXPECT_LE(longest, 998) << c.option;
        // A newline on both sides makes each name match only as a whole line, so a header glued to
        // the one before it would not be found.
        for (const char* h : {"\nFrom\n", "\nSubject\n", "\nMIME-Version\n", "\nDate\n", "\nContent-Type\n"})
            EXPECT_NE(check.find(h), std::string::npos) << c.option << " lost" << h;
        std::string value = slurp(path("header-" + c.header));
        if (c.header == "To") {
            // One entry a line: the value lists every address once, in order.
            std::string listed;
            // Folding the To list adds blanks or tabs between entries; once these are dropped the
            // list must equal the input.
            for (char ch : value)
                if (ch != ' ' && ch != '\t') listed += ch;
            EXPECT_TRUE(listed == c.value) << c.option;
        } else {
            // Subject and From must unfold to exactly the input value.
            EXPECT_TRUE(value == c.value) << c.option << ": " << value.size() << " of " << c.value.size();
        }
    }
}

TEST_F(Compose, HeaderThatCannotBeFoldedIsRefused)
{
    // Three thousand bytes with no blank leave no place to fold, so the run must refuse the
    // message.
    Outcome r = tavrin({"-from:me@test.example", "-to:you@test.example", "-s:" + std::string(3000, 'x'), "-mf",
                        "-host:" + path("refused.eml"), "-msg:body"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Sent "), std::string::npos);
    EXPECT_NE(r.err.find("header line cannot be folded to 998 bytes: Subject"), std::string::npos) << r.err;
}

TEST_F(Compose, LongSubjectOfADescriptionFileIsFolded)
{
    std::string words;
    // Each word starts with a blank, so the value after "Subject:" starts with one, and substr(1)
    // drops it for the comparison.
    for (int i = 0; i < 8000; ++i) words += " s" + std::to_string(i);
    write("described.txt", "From: me@test.example\nTo: you@test.example\nSubject:" + words + "\nContents:\nbody\n");
    // "-import" builds the message from the description file's From, To, Subject and Contents
    // lines.
    Outcome r = tavrin({"-import", "-file:" + path("described.txt"), "-mf", "-host:" + path("described.eml")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string check = shell("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) + "/tests/support/header_lines.py " +
                              path("described.eml") + " " + dir)
                            .out;
    EXPECT_LE(std::atoi(check.c_str() + 8), 998);
    EXPECT_NE(check.find("\nMIME-Version\n"), std::string::npos);
    EXPECT_TRUE(slurp(path("header-Subject")) == words.substr(1));
}

// A message file that cannot be written is a failure, not "Sent".
TEST_F(Compose, MessageFileWriteFailureFailsTheRun)
{
    write("large.txt", std::string(300000, 'a') + "\n");
    // A small message fails at the flush, a large one at a write on the way.
    for (const std::string& body : {std::string("-msg:a short message"), "-file:" + path("large.txt")}) {
        // Every write to /dev/full fails with "No space left on device".
        Outcome r = tavrin(with_common({"-mf", "-host:/dev/full", body}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.find("Sent "), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("Status: cannot write /dev/full: No space left on device"), std::string::npos) << r.err;
    }
}

// A display name of many 8-bit characters is one long encoded word right
// before the address: it is split into words, not refused.
TEST_F(Compose, LongEncodedDisplayNameIsSplitNotRefused)
{
    std::string name;
    // 400 two-byte characters, which grow much longer once encoded as one display name.
    for (int i = 0; i < 400; ++i) name += "\xc3\xa9";
    Outcome r = tavrin({"-from:" + name + " <me@test.example>", "-to:you@test.example", "-s:Test", "-charset:utf-8",
                        "-mf", "-host:" + path("name.eml"), "-msg:body"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string check = shell("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) + "/tests/support/header_lines.py " +
                              path("name.eml") + " " + dir)
                            .out;
    EXPECT_LE(std::atoi(check.c_str() + 8), 998);
    std::string from = slurp(path("header-From"));
    EXPECT_EQ(from.rfind("?= <me@test.example>"), from.size() - 20) << from.substr(0, 200);
}

// Relaying a header of many folds: the echo of the joined line is bounded,
// so the report grows with the input, not with its square.
TEST_F(Compose, RelayEchoOfFoldedHeadersStaysLinear)
{
    size_t report[2];
    for (int round = 0; round < 2; ++round) {
        // The second round has twice the folds of the first: 10000, then 20000.
        int folds = 10000 << round;
        std::string message = "From: me@test.example\nTo: you@test.example\nX-Long: start\n";
        for (int i = 0; i < folds; ++i) message += "\tfold" + std::to_string(i) + "\n";
        message += "Subject: folded\n\nbody\n";
        write("relay.txt", message);
        // "-t" relays the message from the file, echoing its headers in the report.
        Outcome r = tavrin({"-t", "-file:" + path("relay.txt"), "-mf", "-host:" + path("relay.eml")});
        ASSERT_EQ(r.status, 0) << r.err;
        report[round] = r.out.size();
        // The message itself is whole.
        EXPECT_NE(slurp(path("relay.eml")).find("\tfold" + std::to_string(folds - 1) + "\r\n"), std::string::npos);
    }
    // Twice the input may at most give 2.5 times the report; an echo growing with the square would
    // give about four times.
    EXPECT_LT(report[1], report[0] * 5 / 2) << report[0] << " then " << report[1];
}

TEST_F(Compose, DescriptionFileItemNamingAFolderIsRefused)
{
    // The item names the test folder itself, which cannot be attached.
    write("folder-item.txt", "From: me@test.example\nTo: you@test.example\nSubject: s\nFile Item: " + dir +
                                 "\nContents:\nbody\n");
    Outcome r = tavrin({"-import", "-file:" + path("folder-item.txt"), "-mf", "-host:" + path("item.eml")});
    // The message is still sent, with a warning instead of a failure.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "WARNING: attachment '" + dir + "' does not exist! (21)\r\n");
    // No multipart structure means the message went out without the attachment.
    EXPECT_EQ(slurp(path("item.eml")).find("multipart"), std::string::npos);
}

// A data file that cannot be read whole (here a folder) is not sent as if
// what was read were the message.
TEST_F(Compose, UnreadableDataFileFailsTheRun)
{
    // The data file is the test folder, so reading it fails with "Is a directory".
    Outcome r = tavrin(with_common({"-mf", "-host:" + path("unread.eml"), "-file:" + dir}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Sent "), std::string::npos);
    EXPECT_EQ(r.err, "Could not read data file: " + dir + " (Is a directory)\r\n");
}

// A line end inside a value (a web form's subject, a description file's
// bare CR) becomes a blank: it can never start a header of its own.
TEST_F(Compose, LineEndsInValuesNeverStartHeaderLines)
{
    // In the description file the subject holds bare CRs, the same as a line end before a Bcc
    // header and a blank line.
    write("cr.txt", "From: me@test.example\nTo: you@test.example\nSubject: Hi\rBcc: injected@test.example\r\r"
                    "Injected body\nContents:\nbody\n");
    struct Case {
        std::vector<std::string> args;
        const char* subject;
    } cases[] = {
        {with_common({"-s:Hi\nBcc: injected@test.example\n\nInjected body", "-msg:body", "-charset:us-ascii\nX-Evil: 1",
                      "-hdr:X-One: 1\n\nX-Two: 2"}),
         "Hi Bcc: injected@test.example Injected body"},
        {{"-import", "-file:" + path("cr.txt")}, "Hi Bcc: injected@test.example Injected body"},
    };
    for (Case& c : cases) {
        // Both cases write the same file, which each run replaces.
        c.args.insert(c.args.end(), {"-mf", "-host:" + path("values.eml")});
        Outcome r = tavrin(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string names = shell("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                                  "/tests/support/header_lines.py " + path("values.eml") + " " + dir)
                                .out;
        // Neither injected name may show up as a header of its own.
        EXPECT_EQ(names.find("\nBcc\n"), std::string::npos) << names;
        EXPECT_EQ(names.find("\nX-Evil\n"), std::string::npos) << names;
        // MIME-Version is still present, so the header block was not cut short.
        EXPECT_NE(names.find("\nMIME-Version\n"), std::string::npos) << names;
        EXPECT_EQ(slurp(path("header-Subject")), c.subject);
        std::string message = slurp(path("values.eml"));
        // No blank line may appear right before the injected text, which would start the body
        // there.
        EXPECT_EQ(message.find("\r\n\r\nInjected body"), std::string::npos);
    }
}

// File names are the sender's: quoted in part headers, never a line end.
TEST_F(Compose, AttachmentNamesAreQuotedAndCannotEndALine)
{
    // A quote inside a name must be escaped within the quoted name.
    write("q\"uote.txt", "one");
    // A file name with CRLF, which the file system allows.
    write("crlf\r\nX-Injected: yes.txt", "two");
    Outcome r = tavrin(with_common({"-mf", "-host:" + path("names.eml"), "-msg:body", "-a:" + path("q\"uote.txt"),
                                    "-a:" + path("crlf\r\nX-Injected: yes.txt")}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string t = tree(path("names.eml"));
    EXPECT_NE(t.find("name=q\"uote.txt"), std::string::npos) << t;
    // The CRLF in the name becomes one blank after decoding.
    EXPECT_NE(t.find("name=crlf X-Injected: yes.txt"), std::string::npos) << t;
    EXPECT_EQ(slurp(path("names.eml")).find("\r\nX-Injected"), std::string::npos);
}

TEST_F(Compose, LongSubjectInASingleByteCharsetIsFolded)
{
    // One ASCII byte and 400 8-bit bytes, each of which takes three bytes once encoded.
    std::string subject = "x";
    for (int i = 0; i < 400; ++i) subject += "\xb1";
    Outcome r = tavrin(with_common({"-s:" + subject, "-charset:iso-8859-1", "-mf", "-host:" + path("latin.eml"),
                                    "-msg:body"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string check = shell("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) + "/tests/support/header_lines.py " +
                              path("latin.eml") + " " + dir)
                            .out;
    EXPECT_LE(std::atoi(check.c_str() + 8), 998);
}

// Message files in a folder: a new name for every file, whatever else is
// there, and no file left behind by a message that failed.
TEST_F(Compose, MessageFilesInAFolderAreNeverReplacedNorLeftHalf)
{
    std::string box = path("box");
    ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
    // Three runs into the same folder must give three files, none replacing another.
    for (const char* subject : {"-s:First", "-s:Second", "-s:Third"})
        ASSERT_EQ(tavrin({"-from:me@test.example", "-to:you@test.example", subject, "-mf", "-host:" + box, "-port:eml",
                          "-msg:body"})
                      .status,
                  0);
    EXPECT_EQ(shell("ls " + box + " | wc -l").out, "3\n");
    // A subject that cannot be folded fails the run, and the count shows no file was left for it.
    Outcome refused = tavrin({"-from:me@test.example", "-to:you@test.example", "-s:" + std::string(3000, 'x'), "-mf",
                              "-host:" + box, "-port:eml", "-msg:body"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(shell("ls " + box + " | wc -l").out, "3\n");
    // A file the caller named is never removed, only written.
    EXPECT_EQ(tavrin(with_common({"-mf", "-host:/dev/full", "-msg:x"})).status, 1);
    EXPECT_TRUE(file_exists("/dev/full"));
}

TEST_F(Compose, OverlargeNumbersSaturateInsteadOfWrapping)
{
    // 4294967298 is 2^32 plus 2; wrapped to 32 bits it would be 2, and the body below could not
    // stay whole on one line.
    Outcome r = tavrin(with_common({"-mf", "-host:" + path("wrap.eml"), "-msg:hello world", "-msglen:4294967298",
                                    "-qp:0"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(path("wrap.eml")).find("\r\n\r\nhello world\r\n"), std::string::npos);
}

// Every composed message carries a Message-ID of the time and 120 random
// bits on the sender's domain: 200 runs, four at a time, give 200 ids.
// "-msgid" only shows the id in the report.
TEST_F(Compose, MessageIdsOfParallelRunsNeverCollide)
{
    ASSERT_EQ(mkdir(path("ids").c_str(), 0700), 0);
    // xargs replaces each {} with the run number, so every run writes its own file in the ids
    // folder.
    std::string run = std::string(TAVRIN_BINARY) + " -mf -host:" + path("ids") + "/{}.eml -from:me@test.example" +
                      " -to:you@test.example -s:Id -msg:x < /dev/null > /dev/null";
    // xargs starts four runs at a time, 200 in all, each through sh -c with the command in single
    // quotes.
    Outcome r = shell("seq 1 200 | xargs -P4 -I{} sh -c '" + run + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // sort -u keeps one line per distinct id, so 200 lines means no two runs shared one.
    Outcome ids = shell("cat " + path("ids") + "/*.eml | grep '^Message-ID: ' | sort -u | wc -l");
    EXPECT_EQ(ids.out, "200\n");
    // Ten digits, a dot and 24 characters of the base32 alphabet a-z and 2-7, at 5 bits each, give
    // the 120 bits; the final '.' matches the CR left before the LF.
    Outcome shape = shell("grep -hE '^Message-ID: <[0-9]{10}\\.[a-z2-7]{24}@test\\.example>.$' " + path("ids") +
                          "/*.eml | wc -l");
    EXPECT_EQ(shape.out, "200\n");

    Outcome shown = tavrin(with_common({"-mf", "-host:" + path("shown.eml"), "-msg:x", "-msgid"}));
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::string message = slurp(path("shown.eml"));
    size_t at = message.find("Message-ID: <");
    ASSERT_NE(at, std::string::npos);
    // The id line is kept with its CRLF, and the report must hold it right after a line end.
    std::string id_line = message.substr(at, message.find("\r\n", at) + 2 - at);
    EXPECT_NE(shown.out.find("\r\n" + id_line), std::string::npos) << shown.out;
    Outcome quiet = tavrin(with_common({"-mf", "-host:" + path("quiet.eml"), "-msg:x"}));
    // Without "-msgid" the report does not show the id.
    EXPECT_EQ(quiet.out.find("Message-ID"), std::string::npos) << quiet.out;
}
