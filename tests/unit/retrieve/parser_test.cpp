// The received-message parser over messages held in memory: header fields,
// unfolding, parts and their names, multipart rules, encodings, raw mode,
// and the same parse whatever pieces the lines arrive in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../support/command.h"
#include "../../support/python_corpus.h"
#include "base/base64.h"
#include "base/text_stream.h"
#include "retrieve/message_parser.h"
#include "retrieve/message_stream.h"
#include "retrieve/parsed_message.h"
#include "retrieve/read_mail.h"

namespace {

// A reader whose connection is a text: each line read gives at most
// `piece` bytes, as a peer that sends in small pieces would.
class TextReader : public ReadMail {
public:
    explicit TextReader(std::string message, size_t piece = SIZE_MAX) : message_(std::move(message)), piece_(piece)
    {
        open_count = 1;
    }
    const char* kind() const override { return "text"; }
    int read_line(char* buffer, int capacity) override
    {
        size_t room = std::min<size_t>({static_cast<size_t>(capacity), piece_, message_.size() - at_});
        size_t n = 0;
        while (n < room) {
            char c = message_[at_ + n++];
            if (c == '\n') break;
        }
        std::memcpy(buffer, message_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }
    int read(char* buffer, int n) override
    {
        size_t k = std::min<size_t>(static_cast<size_t>(n), message_.size() - at_);
        std::memcpy(buffer, message_.data() + at_, k);
        at_ += k;
        return static_cast<int>(k);
    }
    int peek_byte(char& out) override
    {
        if (at_ >= message_.size()) return 0;
        out = message_[at_];
        return 1;
    }
    int parse_all() { return parse(static_cast<uint32_t>(message_.size()), 0); }

private:
    std::string message_;
    size_t piece_;
    size_t at_ = 0;
};

struct Part {
    std::string name, type, id, data;
    bool operator==(const Part& o) const { return name == o.name && type == o.type && id == o.id && data == o.data; }
};

std::vector<Part> parts_of(const ParsedMessage& m)
{
    std::vector<Part> parts;
    for (const MessagePart& part : m.parts) {
        // A part stored as it came has its bytes in its file, not here.
        size_t size = part.stored() ? 0 : static_cast<size_t>(part.size);
        parts.push_back({part.name.c_str(), part.type.c_str(), part.id.c_str(), std::string(part.bytes(), size)});
    }
    return parts;
}

// The parts of a message parsed with extraction; the parse must succeed.
std::vector<Part> extracted(const std::string& message)
{
    TextReader r(message);
    r.extract_parts = 1;
    EXPECT_EQ(r.parse_all(), 1);
    return parts_of(r.last_message());
}

std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const std::string attachment_bytes = std::string("\x00\x01\xff binary \r\n bytes", 20);

std::string mixed_message()
{
    return crlf("From: Joe <joe@test.example>\n"
                "To: a@test.example\n"
                "Subject: mixed\n"
                "MIME-Version: 1.0\n"
                "Content-Type: multipart/mixed; boundary=\"XYZ\"\n"
                "\n"
                "This is the preamble.\n"
                "--XYZ\n"
                "Content-Type: text/plain; charset=us-ascii\n"
                "\n"
                "Hello there.\n"
                "..dotted\n"
                "--XYZ\n"
                "Content-Type: application/octet-stream; name=\"data.bin\"\n"
                "Content-Transfer-Encoding: base64\n"
                "Content-Disposition: attachment; filename=\"data.bin\"\n"
                "\n") +
           base64_encode(attachment_bytes.data(), attachment_bytes.size(), 72) + crlf("--XYZ--\nepilogue\n");
}

std::string alternative_message()
{
    return crlf("From: joe@test.example\nSubject: alt\nContent-Type: multipart/alternative; boundary=B\n\n"
                "--B\nContent-Type: text/plain\n\nplain text\n"
                "--B\nContent-Type: text/html\n\n<p>html</p>\n--B--\n");
}

}  // namespace

TEST(Parser, MainHeaderFieldsAndUnfolding)
{
    TextReader r(crlf("To: a@test.example,\n  b@test.example\n"
                      "Subject: =?utf-8?Q?Gr=C3=BC?=  \n =?utf-8?Q?=C3=9Fe?=\n"
                      "To: c@test.example\n"
                      "From: =?iso-8859-1?Q?J=F6rg?= <j@test.example>\n"
                      "Importance: Low\nX-Priority: 1\n"
                      "Date: Thu, 1 Jan 2026 00:00:00 +0000\n\nbody line\n"));
    ASSERT_EQ(r.parse_all(), 1);
    // Unfolding takes the line end away and keeps the blanks; the blanks
    // between two encoded words go when they are decoded, and every word
    // comes out in UTF-8.
    EXPECT_STREQ(r.last_message().to.c_str(), "a@test.example,  b@test.example,c@test.example");
    EXPECT_STREQ(r.last_message().subject.c_str(), "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_STREQ(r.last_message().from.c_str(), "J\xc3\xb6rg <j@test.example>");
    EXPECT_STREQ(r.last_message().priority_text(), "Low");  // X-Priority only counts while no priority is set
    // Lines of one field join with commas, an empty first one left out and
    // later empty ones kept, however many lines there are.
    std::string many = "Cc: \r\nCc: one\r\nCc: \r\nCc: two\r\n";
    for (int i = 0; i < 20000; ++i) many += "To: t" + std::to_string(i) + "\r\n";
    TextReader joined(many + "\r\nbody\r\n");
    ASSERT_EQ(joined.parse_all(), 1);
    EXPECT_STREQ(joined.last_message().cc.c_str(), "one,,two");
    std::string to = joined.last_message().to.c_str();
    EXPECT_EQ(to.substr(0, 6), "t0,t1,");
    EXPECT_EQ(to.substr(to.size() - 7), ",t19999");
    EXPECT_STREQ(r.last_message().text(), "body line\r\n");
    EXPECT_STREQ(r.last_message().header("Subject").c_str(), "=?utf-8?Q?Gr=C3=BC?=   =?utf-8?Q?=C3=9Fe?=");
    EXPECT_STREQ(r.last_message().header("SUBJECT").c_str(), r.last_message().header("Subject").c_str());
    EXPECT_STREQ(r.last_message().header("X-Absent").c_str(), "");
    EXPECT_STREQ(r.last_message().subject_or_default().c_str(), "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_STREQ(r.last_message().cc.c_str(), "");
}

TEST(Parser, XPriorityValues)
{
    struct Case {
        const char* value;
        const char* text;
    } cases[] = {{"1", "High"}, {"2 (High)", "High"}, {"3", "Normal"}, {"5 (Lowest)", "Low"}, {"x", "High"}};
    for (const Case& c : cases) {
        TextReader r(crlf(std::string("Subject: p\nX-Priority: ") + c.value + "\n\nx\n"));
        ASSERT_EQ(r.parse_all(), 1);
        EXPECT_STREQ(r.last_message().priority_text(), c.text) << c.value;
    }
}

TEST(Parser, MixedMessageWithABase64AttachmentUnderExtraction)
{
    TextReader r(mixed_message());
    r.extract_parts = 1;
    ASSERT_EQ(r.parse_all(), 1);
    EXPECT_STREQ(r.last_message().text(), "This is the preamble.");
    std::vector<Part> parts = parts_of(r.last_message());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "");
    EXPECT_EQ(parts[0].type, "text/plain; charset=us-ascii\r\n");
    EXPECT_EQ(parts[0].data, "Hello there.\r\n..dotted");  // a message file keeps its dots
    EXPECT_EQ(parts[1].name, "data.bin");
    EXPECT_EQ(parts[1].data, attachment_bytes);
    EXPECT_EQ(r.last_message().parts_total, parts[0].data.size() + parts[1].data.size());
}

TEST(Parser, WithoutExtractionThePartsTextsFollowEachOther)
{
    TextReader r(mixed_message());
    ASSERT_EQ(r.parse_all(), 1);
    EXPECT_EQ(r.last_message().parts.size(), 0u);
    std::string text(r.last_message().text(), r.last_message().text_length());
    EXPECT_EQ(text, "This is the preamble.Hello there.\r\n..dotted" + attachment_bytes);
}

TEST(Parser, AlternativeKeepsThePreferredPart)
{
    for (int prefer_html : {0, 1}) {
        TextReader r(alternative_message());
        r.extract_parts = 1;
        r.prefer_html = prefer_html;
        ASSERT_EQ(r.parse_all(), 1);
        std::vector<Part> parts = parts_of(r.last_message());
        ASSERT_EQ(parts.size(), 1u) << prefer_html;
        EXPECT_EQ(parts[0].data, prefer_html ? "<p>html</p>" : "plain text");
    }
}

TEST(Parser, NestedMixedDropsThePartThatCarriesItsPreamble)
{
    std::string m = crlf("Subject: nested\nContent-Type: multipart/mixed; boundary=OUT\n\n"
                         "--OUT\nContent-Type: multipart/mixed; boundary=IN\n\ninner preamble\n"
                         "--IN\nContent-Type: text/plain\n\ninner text\n--IN--\n"
                         "--OUT\nContent-Type: text/plain; name=last.txt\n\nlast\n--OUT--\n");
    TextReader r(m);
    r.extract_parts = 1;
    ASSERT_EQ(r.parse_all(), 1);
    std::vector<Part> parts = parts_of(r.last_message());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].data, "inner text");
    EXPECT_EQ(parts[1].name, "last.txt");
    EXPECT_EQ(parts[1].data, "last");
}

TEST(Parser, HalfCloseDelimiterAndUnterminatedMultipartAreReported)
{
    clear_report();
    TextReader closed(crlf("Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b-\n"));
    closed.debug_level = 1;
    ASSERT_EQ(closed.parse_all(), 1);
    EXPECT_NE(report_stream.contents().find("WARNING: incorrect MIME multipart termination\r\n"), std::string::npos);
    clear_report();
    TextReader open(crlf("Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\none\n"));
    open.debug_level = 1;
    open.extract_parts = 1;
    ASSERT_EQ(open.parse_all(), 1);
    EXPECT_NE(report_stream.contents().find("TAVRIN error: Unterminated multipart MIME attachment detected."),
              std::string::npos);
    std::vector<Part> parts = parts_of(open.last_message());
    ASSERT_EQ(parts.size(), 1u);  // the part the message never closed is kept
    EXPECT_EQ(parts[0].data, "one\r\n");
}

TEST(Parser, FileNamesInTheirForms)
{
    struct Case {
        const char* header;
        const char* name;
    } cases[] = {
        {"Content-Disposition: attachment; filename=plain.txt", "plain.txt"},
        {"Content-Disposition: attachment; filename=\"with blank.txt\"", "with blank.txt"},
        {"Content-Disposition: attachment; filename=\"../../etc/passwd\"", ".._.._etc_passwd"},
        {"Content-Disposition: attachment; filename*=UTF-8''na%C3%AFve.txt", "na\xc3\xafve.txt"},
        {"Content-Disposition: attachment; filename*0*=UTF-8''long%20;\n filename*1=\"name.pdf\"", "long name.pdf"},
        {"Content-Disposition: attachment; filename=\"=?utf-8?Q?caf=C3=A9.txt?=\"", "caf\xc3\xa9.txt"},
        {"Content-Type: text/plain; name=\"from type.txt\"", "from type.txt"},
        // The disposition's file name wins, whichever line comes first.
        {"Content-Type: application/riscos; name=\"clock.bmp,69c\"\nContent-Disposition: attachment; filename=clock.bmp",
         "clock.bmp"},
        {"Content-Disposition: attachment; filename=clock.bmp\nContent-Type: application/riscos; name=\"clock.bmp,69c\"",
         "clock.bmp"},
    };
    for (const Case& c : cases) {
        TextReader r(crlf(std::string("Subject: n\nContent-Type: multipart/mixed; boundary=b\n\n--b\n") + c.header +
                          "\n\ndata\n--b--\n"));
        r.extract_parts = 1;
        ASSERT_EQ(r.parse_all(), 1);
        std::vector<Part> parts = parts_of(r.last_message());
        ASSERT_EQ(parts.size(), 1u) << c.header;
        EXPECT_EQ(parts[0].name, c.name) << c.header;
    }
}

TEST(Parser, SinglePartBase64WithAndWithoutATrailingBlankLine)
{
    std::string data = "single part bytes \x01\x02";
    for (const char* tail : {"", "\r\n"}) {
        TextReader r(crlf("Subject: b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n") +
                     base64_encode(data.data(), data.size(), 72) + tail);
        ASSERT_EQ(r.parse_all(), 1);
        EXPECT_EQ(std::string(r.last_message().text(), r.last_message().text_length()), data)
            << (*tail ? "blank" : "no blank");
    }
}

namespace {

// What Python's email package (policy default) reads in a message: the
// first text part without a name ("Body: ", line ends as "\n") and the names.
std::string python_view(const std::string& message)
{
    std::string file = "/tmp/tavrin-parser-view-" + std::to_string(getpid()) + ".eml";
    std::ofstream(file, std::ios::binary) << message;
    CommandResult py = run_command_line("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                                        "/tests/support/composed_view.py " + file);
    std::remove(file.c_str());
    EXPECT_EQ(py.status, 0) << py.err;
    std::string view;
    std::istringstream lines(py.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Body: ", 0) == 0 || line.rfind("Name: ", 0) == 0) view += line + "\n";
    return view;
}

// The same from our parse with extraction: the text of the first part
// without a name (the message's text when it has no parts), and the names.
std::string our_view(const std::string& message)
{
    TextReader r(message);
    r.extract_parts = 1;
    EXPECT_EQ(r.parse_all(), 1);
    const ParsedMessage& m = r.last_message();
    std::string body = m.parts.empty() ? std::string(m.text(), m.text_length()) : "", names;
    bool found = m.parts.empty();
    for (const Part& p : parts_of(m)) {
        if (!p.name.empty()) names += "Name: " + p.name + "\n";
        else if (!found) found = true, body = p.data;
    }
    std::string shown;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        shown += body[i] == '\n' ? std::string("\\n") : std::string(1, body[i]);
    }
    return (found ? "Body: " + shown + "\n" : "") + names;
}

}  // namespace

// A header block ends at its first empty line, whatever fields it holds
// (fields the parser does not know, or none): what follows is the body, of
// the message and of every part. Quoted-printable keeps an "=" that starts
// no escape; an empty named attachment is a part. Python reads each alike.
TEST(Parser, BodiesReadAsPythonReadsThem)
{
    const char* const qp = "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n";
    struct Case {
        std::string message;
        const char* view;  // the first unnamed text ("Body: ") and the names ("Name: "), a line each
    } cases[] = {
        {"MIME-Version: 1.0\n\nHello body\n", "Body: Hello body\\n\n"},
        {"Received: from a by b; Mon, 1 Jan 2024 00:00:00 +0000\nX-Spam: no\nContent-Description: a note\n"
         "Content-Language: de\n\nHallo\n\nzwei\n",
         "Body: Hallo\\n\\nzwei\\n\n"},
        {"\nNo header at all\n", "Body: No header at all\\n\n"},
        {"Subject: m\nContent-Type: multipart/mixed; boundary=b\n\n--b\nX-Attachment-Id: f_1\n\nKept text\n"
         "--b\nContent-Description: x\nContent-Language: en\n\nsecond\n--b\n\nno header\n"
         "--b\nX-Attachment-Id: f_2\nContent-Disposition: attachment; filename=a.txt\n\nfile\n--b--\n",
         "Body: Kept text\nName: a.txt\n"},
        {std::string("Subject: q\n") + qp + "\nhttps://x.example/?ie=UTF8&psc=1\nsum =1\n=G0 =4 =\tx\n"
         "caf=c3=a9 =C3=A9 soft=\nbreak\n",
         "Body: https://x.example/?ie=UTF8&psc=1\\nsum =1\\n=G0 =4 =\tx\\ncaf\xc3\xa9 \xc3\xa9 softbreak\\n\n"},
        {"Subject: e\nContent-Type: application/pdf; name=a.pdf\nContent-Disposition: attachment; filename=a.pdf\n\n",
         "Name: a.pdf\n"},
        {"Subject: e\nContent-Type: application/pdf; name=b.pdf\nContent-Transfer-Encoding: base64\n\n", "Name: b.pdf\n"},
    };
    for (const Case& c : cases) {
        std::string m = crlf(c.message);
        EXPECT_EQ(python_view(m), c.view) << c.message;
        EXPECT_EQ(our_view(m), c.view) << c.message;
    }
}

// A soft line break may have blanks before its line end; what the
// encoding cannot mean stays as it is, in encoded words too.
TEST(Parser, QuotedPrintableKeepsWhatIsNoEscape)
{
    TextReader r(crlf("Subject: =?utf-8?Q?ie=3DUTF8=xy_=1_caf=c3=a9_=?=\nContent-Transfer-Encoding: quoted-printable\n\n"
                      "soft= \t\nbreak =1\n= \nend=\n"));
    ASSERT_EQ(r.parse_all(), 1);
    EXPECT_STREQ(r.last_message().subject.c_str(), "ie=UTF8=xy =1 caf\xc3\xa9 =");
    EXPECT_EQ(std::string(r.last_message().text(), r.last_message().text_length()), "softbreak =1\r\nend");
}

TEST(Parser, UuBlockBecomesANamedPartAndItsNameCannotBeAPath)
{
    std::string m = crlf("Subject: uu\n\ntext before\nbegin 644 ../evil.txt\n&:&5L;&\\*\n`\nend\n");
    TextReader r(m);
    r.extract_parts = 1;
    ASSERT_EQ(r.parse_all(), 1);
    std::vector<Part> parts = parts_of(r.last_message());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].data, "text before\r\n");  // the text before the block is kept, in its place
    EXPECT_EQ(parts[1].name, ".._evil.txt");
    EXPECT_EQ(parts[1].type, "application/octet-stream");
    EXPECT_EQ(parts[1].data, "hello\n");
}

TEST(Parser, UuBlockInATextMessageIsBinaryAndTheTextAroundItStays)
{
    // "\r\n" inside the file: a block taken for text would lose its CR.
    std::string file = "a\r\nb";
    std::string m = crlf("Subject: uu\nContent-Type: text/plain\n\ntext before\nbegin 644 pic.bin\n$80T*8@``\n`\nend\n"
                         "text after\n");
    TextReader r(m);
    r.extract_parts = 1;
    ASSERT_EQ(r.parse_all(), 1);
    std::vector<Part> parts = parts_of(r.last_message());
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "");
    EXPECT_EQ(parts[0].type.rfind("text/plain", 0), 0u) << parts[0].type;
    EXPECT_EQ(parts[0].data, "text before\r\n");
    EXPECT_EQ(parts[1].name, "pic.bin");
    EXPECT_EQ(parts[1].type, "application/octet-stream");
    EXPECT_EQ(parts[1].data, file);
    EXPECT_EQ(parts[2].name, "");
    EXPECT_EQ(parts[2].data, "text after\r\n");
}

TEST(Parser, RawModeKeepsTheMessageByteForByte)
{
    std::string m = crlf("Subject: raw\nX-Folded: one\n\ttwo\n\n.dot line\n--not a boundary\nlast\n");
    TextReader r(m);
    r.raw_mode = 1;
    ASSERT_EQ(r.parse_all(), 1);
    EXPECT_EQ(std::string(r.last_message().text(), r.last_message().text_length()), m);
    EXPECT_EQ(r.last_message().parts.size(), 0u);
    // For a relay the folded lines are joined (the line end goes, the tab
    // stays); nothing else changes.
    TextReader relay(crlf("Subject: raw\tx\nX-Folded: one\n\ttwo\n\nbody\tline\n"));
    relay.raw_mode = relay.force_unfold = 1;
    ASSERT_EQ(relay.parse_all(), 1);
    EXPECT_STREQ(relay.last_message().text(), "Subject: raw\tx\r\nX-Folded: one\ttwo\r\n\r\nbody\tline\r\n");
}

namespace {

// The message as a POP3 server sends it: every line that begins with '.'
// gets a second one, and the line "." ends it.
std::string pop3_framed(const std::string& m)
{
    std::string out;
    for (size_t at = 0; at < m.size();) {
        size_t end = m.find('\n', at);
        end = end == std::string::npos ? m.size() : end + 1;
        if (m[at] == '.') out += '.';
        out.append(m, at, end - at);
        at = end;
    }
    return out + ".\r\n";
}

struct Parsed {
    int result;
    std::string text;
    std::vector<Part> parts;
};

Parsed parsed_over_pop3(const std::string& m, int extract, int raw, size_t piece = SIZE_MAX)
{
    TextReader r(pop3_framed(m) + "+OK the next answer\r\n", piece);
    r.extract_parts = extract;
    r.raw_mode = raw;
    DotStream in(r);
    int result = r.parse(in, 0, 0, m.size());
    std::string text(r.last_message().text(), r.last_message().text_length());
    return {result, text, parts_of(r.last_message())};
}

Parsed parsed_from_file(const std::string& m, int extract, int raw)
{
    TextReader r(m);
    r.extract_parts = extract;
    r.raw_mode = raw;
    int result = r.parse_all();
    std::string text(r.last_message().text(), r.last_message().text_length());
    return {result, text, parts_of(r.last_message())};
}

// Lines that begin with '.' in every kind of part, and a header line folded
// with a tab: what the POP3 framing adds never reaches the parser.
std::string dotted_message()
{
    return crlf("From: joe@test.example\nReceived: from a\n\tby b\nSubject: dots\n"
                "Content-Type: multipart/mixed; boundary=D\n\n"
                "--D\nContent-Type: text/plain\n\n..double\n.single\n.\n"
                "--D\nContent-Type: text/plain; name=q.txt\nContent-Transfer-Encoding: quoted-printable\n\n"
                ".qp line\n..qp two=\n.joined\n"
                "--D\nContent-Type: application/octet-stream; name=u.bin\n\n"
                "begin 644 u.bin\n.86)C9&5F9VAI:FML;6X`\n`\nend\n--D--\n");
}

}  // namespace

TEST(Parser, Pop3FramingIsOffBeforeTheParserWhateverThePart)
{
    std::string m = dotted_message();
    for (int extract : {0, 1}) {
        Parsed file = parsed_from_file(m, extract, 0), pop = parsed_over_pop3(m, extract, 0);
        ASSERT_EQ(pop.result, 1);
        EXPECT_EQ(pop.text, file.text) << extract;
        EXPECT_TRUE(pop.parts == file.parts) << extract;
        for (size_t piece : {1, 2, 3, 7})
            EXPECT_TRUE(parsed_over_pop3(m, extract, 0, piece).parts == file.parts) << piece;
    }
    std::vector<Part> parts = parsed_from_file(m, 1, 0).parts;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].data, "..double\r\n.single\r\n.");  // a message file keeps its dots
    EXPECT_EQ(parts[1].data, ".qp line\r\n..qp two.joined");
    EXPECT_EQ(parts[2].name, "u.bin");
    EXPECT_EQ(parts[2].data, std::string("abcdefghijklmn", 14));
    // Raw: the message as the server holds it, byte for byte, tabs and all.
    EXPECT_EQ(parsed_over_pop3(m, 0, 1).text, m);
    EXPECT_EQ(parsed_from_file(m, 0, 1).text, m);
}

// A UU line shorter than its count (trailing blanks cut by a mailer) is
// made up with zeros, whatever the line end and whatever brought it.
TEST(Parser, ShortUuLinesArePaddedWithZeros)
{
    for (const char* end : {"\n", "\r\n"}) {
        std::string e = end;
        std::string m = "Subject: uu" + e + e + "begin 644 s.bin" + e + "$80" + e + "`" + e + "end" + e;
        Parsed file = parsed_from_file(m, 1, 0), pop = parsed_over_pop3(m, 1, 0);
        ASSERT_EQ(file.parts.size(), 1u);
        EXPECT_EQ(file.parts[0].data, std::string("a\0\0\0", 4)) << (e.size() == 2 ? "CR LF" : "LF");
        EXPECT_TRUE(pop.parts == file.parts);
    }
}

// A POP3 answer cut off before its "." line is a failed read.
TEST(Parser, Pop3AnswerWithoutItsEndFails)
{
    TextReader r(crlf("Subject: cut\n\nno end\n"));
    DotStream in(r);
    EXPECT_EQ(r.parse(in, 0, 0, 100), 0);
}

namespace {

// What a parse found, as one text to compare.
std::string parse_of(const ParsedMessage& r)
{
    std::string out = std::string("subject=") + r.subject.c_str() + "\nto=" + r.to.c_str() + "\nfrom=" +
                      r.from.c_str() + "\ntype=" + r.content_type.c_str() + "\nread=" +
                      std::to_string(r.bytes_read) + "\ntext=" + std::string(r.text(), r.text_length());
    List<string> names;
    r.headers.keys_to_list(names, false);
    ListIterator<string> it(names);
    string name;
    for (int more = it.first(name); more; more = it.next(name)) out += std::string("\nheader ") + name.c_str();
    for (const Part& p : parts_of(r)) out += "\npart " + p.name + "|" + p.type + "|" + p.id + "|" + p.data;
    return out;
}

// The message fed to the push parser, cut at the given points.
std::string fed(const std::string& m, const std::vector<size_t>& cuts, int extract)
{
    ParseSettings settings;
    settings.extract_parts = extract;
    MessageEvents events;
    ParsedMessage out;
    MessageParser parser(out, settings, events, 0);
    size_t at = 0;
    for (size_t cut : cuts) {
        parser.feed(m.data() + at, cut - at);
        at = cut;
    }
    parser.feed(m.data() + at, m.size() - at);
    parser.finish();
    return parse_of(out);
}

// Base64 parts as senders write them and as they should not: lines of
// several lengths, a blank line, a line of foreign characters that begins
// with '-' but is no delimiter, a bare LF, a line that ends with CR only,
// padding inside, and a single-part message body after the close.
std::string base64_message()
{
    return "From: b@test.example\r\nSubject: b64\r\nContent-Type: multipart/mixed; boundary=\"b-1\"\r\n\r\n"
           "--b-1\r\nContent-Type: application/octet-stream; name=one.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
           "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f\r\n\r\n"
           "-not a delimiter-\r\nYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+A\ngYKDhIWGh4iJiouMjY6P\rkJGSk5SVlpeYmZqbnJ2en6Ch\r\n"
           "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna\r\n"
           "2w==\r\n--b-1\r\nContent-Type: image/png; name=two.png\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "iVBORw0KGgo=AAAADUlIRFIAAAABAAAAAQgGAAAAHxXEiQ\r\n--b-1--\r\nepilogue line\r\n";
}

std::vector<std::string> fixture_messages()
{
    std::vector<std::string> messages = {mixed_message(), alternative_message(), dotted_message(), base64_message()};
    std::vector<std::string> python = python_test_messages();
    messages.insert(messages.end(), python.begin(), python.end());
    return messages;
}

}  // namespace

// Fed one byte at a time, or cut once anywhere, a message parses as it
// does in one piece: a line, a fold, a delimiter or an encoded quantum cut
// in two changes nothing.
TEST(Parser, AnySplitOfTheBytesGivesTheSameParse)
{
    std::vector<std::string> messages = fixture_messages();
    ASSERT_GT(messages.size(), 40u) << "Python's email test data (libpython3.11-testsuite) is missing";
    const size_t own_fixtures = 4;
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string& m = messages[i];
        for (int extract : {0, 1}) {
            std::string whole = fed(m, {}, extract);
            std::vector<size_t> every_byte;
            for (size_t at = 1; at < m.size(); ++at) every_byte.push_back(at);
            ASSERT_EQ(fed(m, every_byte, extract), whole) << "message " << i << ", one byte at a time";
            if (i >= own_fixtures) continue;  // every single cut of the multipart fixtures
            for (size_t at = 0; at <= m.size(); ++at) ASSERT_EQ(fed(m, {at}, 1 - extract), fed(m, {}, 1 - extract)) << at;
        }
    }
}

// Hostile messages: a header line of megabytes, a header of endless
// continuations, no line end at all, a hint-sized message past its bound.
TEST(Parser, HostileMessagesAreBoundedAndParsed)
{
    std::string long_value(5 << 20, 'v');
    std::string folds;
    for (int i = 0; i < 100000; ++i) folds += " fold" + std::to_string(i) + "\r\n";
    struct Case {
        std::string message;
        const char* what;
    } cases[] = {
        {"X-Long: " + long_value + "\r\nSubject: after\r\n\r\nbody\r\n", "long header line"},
        {"Subject: start\r\n" + folds + "\r\nbody\r\n", "endless continuations"},
        {"Subject: s\r\n\r\n" + long_value, "a body without any line end"},
        {long_value, "no line end at all"},
        {"Subject: s\r\nContent-Transfer-Encoding: base64\r\n\r\n" + long_value, "base64 without any line end"},
        {"Subject: s\r\nContent-Transfer-Encoding: base64\r\n\r\n" + folds, "base64 of endless short lines"},
    };
    for (const Case& c : cases) {
        TextReader r(c.message);
        r.extract_parts = 1;
        EXPECT_EQ(r.parse_all(), 1) << c.what;
        EXPECT_EQ(r.last_message().bytes_read, c.message.size()) << c.what;
    }
    TextReader folded("Subject: start\r\n" + folds + "\r\nbody\r\n");
    ASSERT_EQ(folded.parse_all(), 1);
    // Each fold loses its line end and keeps its blank.
    EXPECT_EQ(folded.last_message().subject.length(), std::string("start").size() + folds.size() - 2 * 100000);
    EXPECT_STREQ(folded.last_message().text(), "body\r\n");
    // A POP3 message of a 1000-byte hint may take 1 MiB, no more: the parse
    // fails instead of growing without end.
    TextReader pop("Subject: big\r\n\r\n" + std::string(2 << 20, 'x') + "\r\n.\r\n");
    DotStream in(pop);
    EXPECT_EQ(pop.parse(in, 1 << 20, 0, 1000), 0);
}

// Hostile shapes that cost memory beyond their size: many empty parts, many
// long header lines. Each part's entry and each kept value count against
// the bound of a message as its bytes do.
TEST(Parser, PartsAndHeaderValuesCountAgainstTheBound)
{
    std::string many_parts = "Subject: p\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 1000; ++i) many_parts += "--b\r\n\r\n";
    many_parts += "--b--\r\n";
    std::string many_values = "Subject: v\r\n";
    for (int i = 0; i < 10; ++i) many_values += "X-Value-" + std::to_string(i) + ": " + std::string(10000, 'v') + "\r\n";
    many_values += "\r\nbody\r\n";
    struct Case {
        const std::string& message;
        uint64_t fits, fails;  // a bound it parses within, and one it goes past
        const char* what;
    } cases[] = {
        // 7 KB of message, and 1000 entries of a few hundred bytes each
        {many_parts, 1 << 20, 64 << 10, "a thousand empty parts"},
        {many_values, 1 << 20, 64 << 10, "ten values of 10 KB"},
    };
    for (const Case& c : cases) {
        TextReader fits(c.message);
        fits.extract_parts = 1;
        fits.most_kept = c.fits;
        EXPECT_EQ(fits.parse_all(), 1) << c.what;
        TextReader fails(c.message);
        fails.extract_parts = 1;
        fails.most_kept = c.fails;
        EXPECT_EQ(fails.parse_all(), 0) << c.what;
        EXPECT_NE(std::string(fails.parse_error.c_str()).find("memory"), std::string::npos) << c.what;
    }
    // A value is kept once: the Subject field and the header map hold the
    // same text, not two copies of it.
    TextReader once(many_values);
    ASSERT_EQ(once.parse_all(), 1);
    string mapped;
    ASSERT_TRUE(once.last_message().headers.find(string("subject"), mapped));
    EXPECT_EQ(mapped.c_str(), once.last_message().subject.c_str());
}

// Multiparts nested up to 100 levels are read as structure; one deeper is
// the text of the part it is in (its delimiters lines of that text), and
// the parts around it are still found.
TEST(Parser, NestingPastAHundredLevelsIsText)
{
    auto nested = [](int depth) {
        std::string m = "Subject: n\r\n";
        for (int level = 0; level < depth; ++level)
            m += "Content-Type: multipart/mixed; boundary=b" + std::to_string(level) + "\r\n\r\n--b" +
                 std::to_string(level) + "\r\n";
        m += "Content-Type: text/plain; name=deep.txt\r\n\r\ninnermost\r\n";
        for (int level = depth - 1; level >= 1; --level) m += "--b" + std::to_string(level) + "--\r\n";
        return m + "--b0\r\nContent-Type: text/plain; name=after.txt\r\n\r\nafter\r\n--b0--\r\n";
    };
    auto names = [](const std::vector<Part>& parts) {
        std::string all;
        for (const Part& p : parts) all += (p.name.empty() ? p.type.substr(0, 15) : p.name) + ";";
        return all;
    };
    EXPECT_EQ(names(extracted(nested(100))), "deep.txt;after.txt;");
    std::vector<Part> deeper = extracted(nested(101));
    EXPECT_EQ(names(deeper), "multipart/mixed;after.txt;");
    ASSERT_EQ(deeper.size(), 2u);
    EXPECT_EQ(deeper[0].data, "--b100\r\nContent-Type: text/plain; name=deep.txt\r\n\r\ninnermost\r\n--b100--");
    // Far deeper still, the same: what lies past the last level is text.
    std::vector<Part> deepest = extracted(nested(5000));
    ASSERT_EQ(deepest.size(), 2u);
    EXPECT_EQ(deepest[1].name, "after.txt");
    EXPECT_NE(deepest[0].data.find("name=deep.txt"), std::string::npos);
}

// An exact size is read exactly: what follows it is not part of the message.
TEST(Parser, AnExactSizeIsReadExactly)
{
    std::string message = crlf("Subject: exact\n\nbody\n");
    TextReader r(message + "Subject: the next message\r\n\r\nnot this\r\n");
    ASSERT_EQ(r.parse(static_cast<uint32_t>(message.size()), 0), 1);
    EXPECT_EQ(r.last_message().bytes_read, message.size());
    EXPECT_STREQ(r.last_message().text(), "body\r\n");
    EXPECT_STREQ(r.seen_flag(), "\\Seen");
    EXPECT_EQ(r.close_mailbox(), 1);
    EXPECT_EQ(r.list_mailboxes("*", 0), 0);
}

// Quoted-printable: soft line breaks join lines, and a boundary that ends
// with '=' still ends the part.
TEST(Parser, QuotedPrintableSoftBreaksAndABoundaryEndingWithEquals)
{
    TextReader r(crlf("Subject: qp\nContent-Type: multipart/mixed; boundary=\"=_b=\"\n\n--=_b=\n"
                      "Content-Type: text/plain; name=q.txt\nContent-Transfer-Encoding: quoted-printable\n\n"
                      "caf=C3=A9 is a long li=\nne\n--=_b=--\n"));
    r.extract_parts = 1;
    ASSERT_EQ(r.parse_all(), 1);
    std::vector<Part> parts = parts_of(r.last_message());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "q.txt");
    EXPECT_EQ(parts[0].data, "caf\xc3\xa9 is a long line");
}

// A line that only begins like the delimiter is text, and a part without a
// Content-ID does not take the one of the part before it.
TEST(Parser, DelimitersMustStandAloneAndIdentifiersDoNotCarryOver)
{
    TextReader r(crlf("Subject: d\nContent-Type: multipart/mixed; boundary=abc\n\n"
                      "--abc\nContent-Type: image/png\nContent-ID: <one@x>\n\nFIRST\n--abcdef is text\n"
                      "--abc  \nContent-Type: image/png\n\nSECOND\n--abc--\n"));
    r.extract_parts = 1;
    ASSERT_EQ(r.parse_all(), 1);
    std::vector<Part> parts = parts_of(r.last_message());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].data, "FIRST\r\n--abcdef is text");
    EXPECT_EQ(parts[0].name, "one_x");  // the identifier, made safe
    EXPECT_EQ(parts[1].data, "SECOND");
    EXPECT_EQ(parts[1].name, "");
}

// Found by a hostile-message probe: each of these lost a part, cut a name
// or let a name escape its folder.
TEST(Parser, HostileStructuresKeepEveryPartAndEveryNameSafe)
{
    {
        std::vector<Part> parts = extracted(crlf("Subject: c\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                          "Content-ID: <../../../../pwn>\n\ndata\n--b--\n"));
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].name, ".._.._.._.._pwn");  // the identifier names it, made safe like any name
    }
    {
        std::vector<Part> parts = extracted(crlf("Subject: n\nContent-Type: multipart/mixed; boundary=OUT\n\n"
                          "--OUT\nContent-Type: multipart/mixed; boundary=IN\n\n--IN\n"
                          "Content-Disposition: attachment; filename=in.txt\n\ninner\n"
                          "--OUT\nContent-Disposition: attachment; filename=out.txt\n\nouter\n--OUT--\n"));
        std::string names;
        for (const Part& p : parts)
            if (!p.name.empty()) names += p.name + "=" + p.data + ";";
        EXPECT_EQ(names, "in.txt=inner;out.txt=outer;");  // the outer delimiter closes the inner level
    }
    {
        std::string a = base64_encode("hello ", 6, 72), b = base64_encode("world", 5, 72);
        std::vector<Part> parts = extracted(crlf("Subject: b\nContent-Type: application/octet-stream; name=s.bin\n"
                                                 "Content-Transfer-Encoding: base64\n\n") + a + "\r\n" + b);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].data, "hello world");  // a blank line inside base64 is not its end
    }
    {
        std::vector<Part> parts = extracted(crlf("Subject: uu\n\nbegin 644 kept.txt\n&:&5L;&\\*\n"));
        ASSERT_EQ(parts.size(), 1u);  // a block never ended keeps what it decoded
        EXPECT_EQ(parts[0].name, "kept.txt");
        EXPECT_EQ(parts[0].data, "hello\n");
    }
    {
        using namespace std::string_literals;
        std::vector<Part> parts = extracted("Subject: z\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                     "Content-Disposition: attachment; filename=\"a\0b.bin\"\r\n\r\nx\r\n--b--\r\n"s);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].name, "a b.bin");  // a NUL is a control byte (a blank), not the end of the name
    }
}

// From real messages: a multipart inside a part is a container and never a
// part of its own; nothing after the last close delimiter is a part, even
// when it looks like one; a multipart that takes the boundary of the one it
// is in opens no level (its delimiters are the outer ones); an empty part
// named only by its identifier has nothing to store.
TEST(Parser, ContainersAndEpiloguesAreNeverParts)
{
    struct Case {
        const char* message;
        const char* parts;  // name=data of every part, in order
    } cases[] = {
        {"Content-Type: multipart/mixed; boundary=A\n\n--A\n"
         "Content-Type: multipart/alternative; boundary=B\nContent-ID: <box@x>\n\nbox preamble\n"
         "--B\nContent-Type: text/plain\nContent-ID: <t@x>\n\ntext\n--B--\n--A--\n",
         "t_x=text;"},
        {"Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: text/plain; name=in.txt\n\nin\n--A--\n"
         "epilogue line\n--A\nContent-Type: image/gif; name=\"xx.gif\"\nContent-Transfer-Encoding: base64\n\nR0lG\n--A--\n",
         "in.txt=in;"},
        {"Content-Type: multipart/mixed; boundary=\"S\"\n\npreamble\n--S\n"
         "Content-type: multipart/alternative; boundary=\"S\"\n\n\n--S\nContent-Type: text/plain; name=p.txt\n\nplain\n"
         "--S--\n\n--S\nContent-Type: image/gif; name=\"xx.gif\"\n\nGIF\n--S--\n",
         "=;p.txt=plain;"},
        {"Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: text/plain\nContent-ID: <empty@x>\n\n"
         "--A\nContent-Type: text/plain\nContent-ID: <full@x>\n\nfull\n--A--\n",
         "=;full_x=full;"},
    };
    for (const Case& c : cases) {
        std::string m = crlf(std::string("Subject: c\n") + c.message);
        std::string got;
        for (const Part& p : extracted(m)) got += p.name + "=" + p.data + ";";
        EXPECT_EQ(got, c.parts) << c.message;
        TextReader whole(m);
        ASSERT_EQ(whole.parse_all(), 1);
        EXPECT_EQ(std::string(whole.last_message().text()).find("GIF"), std::string::npos) << c.message;
        EXPECT_EQ(std::string(whole.last_message().text()).find("epilogue"), std::string::npos) << c.message;
    }
}

// Lines far longer than the pieces a long line is taken in: base64 on one
// line, quoted-printable whose escapes and soft break fall across the
// pieces, plain text; the same parse whatever the feeding, and the bytes
// the parts hold.
TEST(Parser, LongLinesGoOnInPiecesAndParseAlike)
{
    std::string data;
    for (int i = 0; i < 150000; ++i) data += static_cast<char>((i * 7919) >> 3);
    // The first piece of a long line may end with an "=" that the next one
    // decides: a soft line break with blanks, or an "=" of no escape.
    std::string qp1, qp2, qp3(65535, 'c'), qp4(65535, 'e'), plain(100000, 'x');
    for (int i = 0; i < 50000; ++i) qp1 += "=41";
    for (int i = 0; i < 30000; ++i) qp2 += "=42";
    std::string m = crlf("Subject: long\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                         "Content-Type: application/octet-stream; name=b.bin\nContent-Transfer-Encoding: base64\n\n") +
                    base64_encode(data.data(), data.size(), 0) +
                    crlf("\n--B\nContent-Type: text/plain; name=q.txt\nContent-Transfer-Encoding: quoted-printable\n\n") +
                    qp1 + "=\r\ny" + qp2 + "\r\n" + qp3 + "=  \r\nd" + qp4 + "=Gx\r\n" +
                    crlf("--B\nContent-Type: text/plain; name=p.txt\n\n") + plain +
                    "\r\n--B" + std::string(70000, ' ') + "\r\nend\r\n--B--\r\n";
    std::string whole = fed(m, {}, 1);
    std::vector<size_t> every_byte;
    for (size_t at = 1; at < m.size(); ++at) every_byte.push_back(at);
    EXPECT_TRUE(fed(m, every_byte, 1) == whole);
    for (size_t at = 65530; at < 65540; ++at) EXPECT_TRUE(fed(m, {at, at + 65536, m.size() / 2 + at % 3}, 1) == whole) << at;
    std::vector<Part> parts = extracted(m);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(parts[0].data == data);
    EXPECT_TRUE(parts[1].data == std::string(50000, 'A') + "y" + std::string(30000, 'B') + "\r\n" + qp3 + "d" + qp4 + "=Gx");
    // A line of more than 64 KiB is never a delimiter.
    EXPECT_TRUE(parts[2].data == plain + "\r\n--B" + std::string(70000, ' ') + "\r\nend");
}

namespace {

// What the parser tells its events, as lines.
class Recorder : public MessageEvents, public ByteSink {
public:
    void header(std::string_view name, std::string_view value) override
    {
        log += "header " + std::string(name) + "=" + std::string(value) + "\n";
    }
    ByteSink* part_begins(const PartHeader& part) override
    {
        log += std::string("begin ") + part.name.c_str() + (part.named_by_id ? " (id)" : "") + "\n";
        return this;
    }
    void write(const char* bytes, size_t length) override { log += "data " + std::string(bytes, length) + "\n"; }
    string part_ends(bool kept) override
    {
        log += kept ? "end\n" : "dropped\n";
        return string("stored.bin");
    }
    void report_line(const std::string& line) override { log += "report " + line + "\n"; }
    std::string log;
};

}  // namespace

// The events of a parse, in order: the main header's lines, and for each
// named part its beginning, its decoded bytes and its end; the entry shows
// the name the part was stored under.
TEST(Parser, EventsTellTheHeaderAndEachNamedPartAsItComes)
{
    ParseSettings settings;
    settings.extract_parts = 1;
    settings.prefer_html = 1;
    settings.debug_level = 1;
    Recorder events;
    ParsedMessage out;
    MessageParser parser(out, settings, events, 0);
    std::string m = crlf("Subject: ev\nX-Folded: a\n b\nContent-Type: multipart/alternative; boundary=B\n\n"
                         "--B\nContent-Type: text/plain; name=a.txt\n\nplain\n"
                         "--B\nContent-Type: text/html; name=a.html\nContent-Transfer-Encoding: base64\n\nPHA+\n--B-\n");
    parser.feed(m.data(), m.size());
    parser.finish();
    EXPECT_EQ(events.log, "header Subject=ev\nheader X-Folded=a b\n"
                          "header Content-Type=multipart/alternative; boundary=B\n"
                          "begin a.txt\ndata plain\ndropped\nbegin a.html\n"
                          "report WARNING: incorrect MIME multipart termination\ndata <p>\nend\n");
    std::vector<Part> parts = parts_of(out);  // the plain part is not wanted beside the HTML one
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "stored.bin");
    EXPECT_TRUE(out.parts[0].stored());
}
