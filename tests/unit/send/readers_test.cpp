// Composed messages with international text, written with "-mf" and read
// by two readers that share no code with us: Python's email package
// (policy default) and mblaze's mshow. Each must give back the subject,
// names, addresses, file names and body the message was made of.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../support/command.h"
#include "../../support/file_text.h"

namespace {

// An empty name stands for a bare address. Python's view prints name|address, while mshow prints
// either the bare address or "name <address>".
struct Address {
    std::string name, address;
};

// One message to compose, and what both readers must give back from it.
struct Case {
    const char* what;
    std::vector<std::string> args;  // besides -mf, -host: and the attachments
    std::string subject;
    Address from;
    std::vector<Address> to;
    std::vector<std::string> files;  // attached, by these names
    std::string body;
    // A name with no plain word to stand between its encoded words: Python
    // (3.11) keeps the blank between adjacent encoded words of a display
    // name, which RFC 2047 drops (as mshow does); its reading is compared
    // without blanks.
    bool python_keeps_blanks = false;
    // When set, this text is written to a file of its own and passed as "-file:"; null means the
    // body comes from "-msg:" in args.
    const char* body_file = nullptr;  // the text of a "-file:" body
    // Text files attached with these bytes, and the text each must read as.
    std::vector<std::vector<std::string>> texts = {};  // {name, bytes, text}
};

// Drops spaces only; tabs and line ends stay, so the To lines keep their separation.
std::string without_blanks(std::string s)
{
    std::string out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The line of text that starts with prefix (without it), or "?".
std::string line_after(const std::string& text, const std::string& prefix)
{
    // The last line starting with prefix, unless the text itself starts with it; then the first
    // line wins. For example, with "Subject: a\nBody: b\n" and "Body: ", at becomes 11, end is 18,
    // and 18 - 11 - 6 = 1 character is taken: "b".
    size_t at = text.rfind("\n" + prefix, text.size());
    if (text.compare(0, prefix.size(), prefix) == 0) at = 0;
    else if (at != std::string::npos) ++at;
    else return "?";
    size_t end = text.find('\n', at);
    return text.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

// The header lines of the message and of its parts (a part's header
// follows a boundary line) that pass 78 characters, unless a single word
// that cannot be split stands on the line (then under 998).
std::vector<std::string> overlong_header_lines(const std::string& message)
{
    std::vector<std::string> found;
    std::istringstream lines(message);
    bool in_header = true;
    for (std::string l; std::getline(lines, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // A blank line ends a header; a line starting with "--" is taken as a boundary, after
        // which a part's header begins.
        if (l.empty()) in_header = false;
        else if (l.compare(0, 2, "--") == 0) in_header = true;
        else if (in_header && l.size() > 78) {
            // The search for a space starts after the header's ": ", or after the leading blank of
            // a folded line. A line with no later space cannot be split, so it counts only from
            // 998 characters on.
            bool one_word = l.find(' ', l[0] == ' ' || l[0] == '\t' ? 1 : l.find(": ") + 2) == std::string::npos;
            if (!one_word || l.size() >= 998) found.push_back(l);
        }
    }
    return found;
}

// Quotes and backslashes are dropped so that a name mshow shows quoted or escaped compares equal
// to the plain expected form.
std::string without_quotes(std::string s)
{
    std::string out;
    for (char c : s)
        if (c != '"' && c != '\\') out += c;
    return out;
}

// Each test gets a fresh directory under /tmp. Its mblaze folder, with an empty seq file, is what
// MBLAZE points mshow at, so no profile from outside the test is read.
class Readers : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/tvrdXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        std::system(("mkdir -p " + dir + "/mblaze && touch " + dir + "/mblaze/seq").c_str());
    }
    // Removes the whole directory: the messages, bodies and attachments of every case.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Each argument is wrapped in single quotes so blanks and shell characters reach the program
    // as one argument. Standard input is /dev/null, so the program never waits for typed input.
    CommandResult tavrin(const std::vector<std::string>& args) const
    {
        std::string cmd = std::string(TAVRIN_BINARY);
        for (const std::string& a : args) cmd += " '" + a + "'";
        return run_command_line(cmd + " < /dev/null");
    }
    CommandResult mshow(const std::string& options, const std::string& message) const
    {
        // The pager is cat and colour is off, so the output is plain text that can be searched.
        return run_command_line("MBLAZE=" + dir + "/mblaze MBLAZE_PAGER=cat MBLAZE_NOCOLOR=1 mshow -n " + options + " " +
                                message);
    }

    std::string dir;
};

// command -v exits with 0 only when mshow is found on the PATH.
bool have_mshow() { return std::system("command -v mshow >/dev/null 2>&1") == 0; }

}  // namespace

TEST_F(Readers, PythonAndMshowReadWhatWasComposed)
{
    // When CI is set, a missing mshow is a failure rather than a skip, so the check cannot
    // silently drop out.
    if (!have_mshow()) {
        if (std::getenv("CI")) FAIL() << "mshow is not installed (tools/setup installs mblaze)";
        GTEST_SKIP() << "mshow (mblaze) is not installed here: skipped";
    }
    const std::string long_name = "Maximilian-Jürgen Müller-Lüdenscheidt von Österreich-Ungarn, Großherzog zu Köln";
    const std::string long_file = "Übersicht der Quartalsergebnisse für das Geschäftsjahr zweitausendsechsundzwanzig.pdf";
    const std::string long_ascii = "A plain file name that goes on and on, well past the width of any header line";
    // "ä" is 2 bytes in UTF-8, so line_1501 is 700 × 2 + 101 = 1501 octets and line_2001 is 2001.
    // Both are past the 999 that each raw line is held to below, so neither may reach the file as
    // one line.
    const std::string line_1501 = repeat("ä", 700) + repeat("x", 101), line_2001 = repeat("y", 2001);
    const Case cases[] = {
        {"UTF-8 subject and body",
         {"-from:me@test.example", "-to:you@test.example", "-s:Grüße aus Köln", "-msg:Schöne Grüße\nvon hier"},
         "Grüße aus Köln", {"", "me@test.example"}, {{"", "you@test.example"}}, {}, "Schöne Grüße\nvon hier\n"},
        {"quoted name with a comma",
         {"-from:\"Müller, Jürgen\" <j@test.example>", "-to:you@test.example", "-s:x", "-msg:x"},
         "x", {"Müller, Jürgen", "j@test.example"}, {{"", "you@test.example"}}, {}, "x\n"},
        {"quotes inside the name",
         {"-from:\"Jürgen \\\"Jay\\\" Müller\" <j@test.example>", "-to:you@test.example", "-s:x", "-msg:x"},
         "x", {"Jürgen \"Jay\" Müller", "j@test.example"}, {{"", "you@test.example"}}, {}, "x\n"},
        {"ASCII name with a comma",
         {"-from:Smith, John <js@test.example>", "-to:you@test.example", "-s:x", "-msg:x"},
         "x", {"Smith, John", "js@test.example"}, {{"", "you@test.example"}}, {}, "x\n"},
        {"CJK and emoji names",
         {"-from:me@test.example", "-to:张伟 <zw@test.example>,Ann 😀 <ann@test.example>", "-s:你好 😀", "-msg:x"},
         "你好 😀", {"", "me@test.example"}, {{"张伟", "zw@test.example"}, {"Ann 😀", "ann@test.example"}}, {}, "x\n"},
        {"names and subject over 78 characters",
         {"-from:\"" + long_name + "\" <max@test.example>", "-to:" + repeat("名", 40) + " <x@test.example>",
          "-s:" + long_name + " — " + long_name, "-msg:x"},
         long_name + " — " + long_name, {long_name, "max@test.example"}, {{repeat("名", 40), "x@test.example"}}, {},
         "x\n", true},
        {"file names with 8-bit bytes, short and long",
         {"-from:me@test.example", "-to:you@test.example", "-s:files", "-msg:see the files"},
         "files", {"", "me@test.example"}, {{"", "you@test.example"}}, {"Bericht über Ä.txt", long_file},
         "see the files\n"},
        {"-8 with lines of 1,501 and 2,001 octets",
         {"-8", "-from:me@test.example", "-to:you@test.example", "-s:long", "-msg:" + line_1501 + "\n" + line_2001},
         "long", {"", "me@test.example"}, {{"", "you@test.example"}}, {}, line_1501 + "\n" + line_2001 + "\n"},
        {"ASCII subject and file name longer than a line",
         {"-from:me@test.example", "-to:you@test.example", "-s:" + long_ascii + " " + long_ascii, "-msg:x"},
         long_ascii + " " + long_ascii, {"", "me@test.example"}, {{"", "you@test.example"}},
         {long_ascii + ".txt", long_ascii + " and a binary one"}, "x\n"},
        {"text attachments labelled by their bytes",
         {"-from:me@test.example", "-to:you@test.example", "-s:texts", "-msg:x"},
         "texts", {"", "me@test.example"}, {{"", "you@test.example"}}, {}, "x\n", false, nullptr,
         {{"utf8.txt", "Gr\xc3\xbc\xc3\x9f" "e\n", "Grüße\n"}, {"latin1.txt", "caf\xe9\n", "café\n"},
          {"ascii.txt", "plain\n", "plain\n"}}},
        {"a text attachment in the charset given",
         {"-charset:windows-1252", "-from:me@test.example", "-to:you@test.example", "-s:given", "-msg:x"},
         "given", {"", "me@test.example"}, {{"", "you@test.example"}}, {}, "x\n", false, nullptr,
         {{"euro.txt", "5 \x80\n", "5 €\n"}}},
        {"references in a link of the plain alternative",
         {"-html", "-alt", "-from:me@test.example", "-to:you@test.example", "-s:link",
          "-msg:<a href=\"https://x.test/m?a=1&amp;b=2&#38;c=3\">menu</a>"},
         "link", {"", "me@test.example"}, {{"", "you@test.example"}}, {}, "menu(https://x.test/m?a=1&b=2&c=3)\n"},
        // A body that ends its last line gains no empty line; one that does
        // not is given its line end.
        {"-file: body with a line end", {"-from:me@test.example", "-to:you@test.example", "-s:f"},
         "f", {"", "me@test.example"}, {{"", "you@test.example"}}, {}, "first\n\nlast\n", false, "first\n\nlast\n"},
        {"-file: body with a line end and a file", {"-from:me@test.example", "-to:you@test.example", "-s:f"},
         "f", {"", "me@test.example"}, {{"", "you@test.example"}}, {"n.txt"}, "see the file\n", false, "see the file\n"},
        {"-file: body with an equals sign, quoted-printable", {"-from:me@test.example", "-to:you@test.example", "-s:f"},
         "f", {"", "me@test.example"}, {{"", "you@test.example"}}, {}, "a = b\n", false, "a = b\n"},
        {"-file: body without a line end", {"-from:me@test.example", "-to:you@test.example", "-s:f"},
         "f", {"", "me@test.example"}, {{"", "you@test.example"}}, {}, "no end\n", false, "no end"},
    };
    // n gives each case its own message and body file names within the one directory.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message = dir + "/m" + std::to_string(++n) + ".eml";
        std::vector<std::string> args = c.args;
        // "-host:" names the message file that "-mf" writes.
        args.insert(args.end(), {"-mf", "-host:" + message});
        if (c.body_file) {
            std::string body = dir + "/body" + std::to_string(n) + ".txt";
            std::ofstream(body, std::ios::binary) << c.body_file;
            args.push_back("-file:" + body);
        }
        for (const std::string& f : c.files) {
            // Only the names matter here, 8-bit and long ones; the content is a short line of
            // text.
            std::ofstream(dir + "/" + f) << "content of " << f << "\n";
            args.push_back("-a:" + dir + "/" + f);
        }
        for (const auto& t : c.texts) {
            // Written in binary so bytes such as \xe9 or \x80 stay as given; the readers must
            // decode them into t[2].
            std::ofstream(dir + "/" + t[0], std::ios::binary) << t[1];
            args.push_back("-a:" + dir + "/" + t[0]);
        }
        CommandResult r = tavrin(args);
        // An ASSERT inside the loop ends the whole test, so the cases after a failed run are not
        // tried.
        ASSERT_EQ(r.status, 0) << r.err;
        std::string raw = slurp(message);

        // What the message is: header lines of at most 78 characters, lines
        // within bounds, encoded words of at most 75 characters, lines with
        // such words of at most 76.
        EXPECT_EQ(overlong_header_lines(raw), std::vector<std::string>{});
        std::istringstream lines(raw);
        for (std::string l; std::getline(lines, l);) {
            // 999 is 998 octets plus the CR that getline leaves when it splits on LF.
            EXPECT_LE(l.size(), 999u) << l.substr(0, 80);
            if (l.find("=?") != std::string::npos) {
                // 77 is 76 characters plus the CR left at the end.
                EXPECT_LE(l.size(), 77u) << l;
            }
            // Each "=?" is paired with the next "?Q?" and the "?=" after it, and end + 2 - at
            // spans the whole encoded word. For "=?utf-8?Q?J=C3=BCrgen?=" at 0, q is 7, end is 21,
            // and the length is 23.
            for (size_t at = 0; (at = l.find("=?", at)) != std::string::npos; at += 2) {
                size_t q = l.find("?Q?", at), end = q == std::string::npos ? q : l.find("?=", q + 3);
                if (end != std::string::npos) {
                    EXPECT_LE(end + 2 - at, 75u) << l;
                }
            }
        }

        // Python
        CommandResult py = run_command_line("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                                            "/tests/support/composed_view.py " + message);
        // The helper prints the lines read below: Subject, From and To as name|address, Name for
        // each file, Body, Text for each attachment, and any Defect.
        ASSERT_EQ(py.status, 0) << py.err;
        EXPECT_EQ(line_after(py.out, "Subject: "), c.subject) << py.out;
        EXPECT_EQ(line_after(py.out, "From: "), c.from.name + "|" + c.from.address) << py.out;
        std::string to_lines;
        for (const Address& a : c.to) to_lines += "To: " + a.name + "|" + a.address + "\n";
        // Blanks are removed from both the output and the expected To lines, since Python keeps a
        // blank between adjacent encoded words.
        if (c.python_keeps_blanks) {
            EXPECT_NE(without_blanks(py.out).find(without_blanks(to_lines)), std::string::npos) << py.out;
        } else {
            EXPECT_NE(py.out.find(to_lines), std::string::npos) << py.out;
        }
        for (const std::string& f : c.files) EXPECT_NE(py.out.find("\nName: " + f + "\n"), std::string::npos) << py.out;
        std::string body = c.body;
        // Each line end becomes the two characters backslash and n, as the helper prints the body
        // on one line; at += 2 steps past them. For example, "a\nb\n" becomes "a\\nb\\n".
        for (size_t at = 0; (at = body.find('\n', at)) != std::string::npos; at += 2) body.replace(at, 1, "\\n");
        EXPECT_EQ(line_after(py.out, "Body: "), body) << py.out.substr(0, 300);
        // Any "Defect:" line means the email package found something wrong while parsing the
        // message.
        EXPECT_EQ(py.out.find("Defect:"), std::string::npos) << py.out;
        for (const auto& t : c.texts) {
            std::string text = t[2];
            for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\n");
            EXPECT_EQ(line_after(py.out, "Text: " + t[0] + "|"), text) << py.out;
        }

        // mshow
        CommandResult head = mshow("-q -h subject:from:to", message);
        ASSERT_EQ(head.status, 0) << head.err;
        EXPECT_EQ(line_after(head.out, "Subject: "), c.subject) << head.out;
        // mshow shows a bare address when there is no name, otherwise "name <address>".
        std::string from = c.from.name.empty() ? c.from.address : c.from.name + " <" + c.from.address + ">";
        // Both sides lose quotes and backslashes, since mshow may quote a name that holds a comma
        // or escaped quotes.
        EXPECT_EQ(without_quotes(line_after(head.out, "From: ")), without_quotes(from)) << head.out;
        std::string to;
        // mshow joins the recipients with ", ".
        for (const Address& a : c.to) to += (to.empty() ? "" : ", ") + (a.name.empty() ? a.address : a.name + " <" + a.address + ">");
        EXPECT_EQ(line_after(head.out, "To: "), to) << head.out;
        CommandResult parts = mshow("-t", message);
        for (const std::string& f : c.files) EXPECT_NE(parts.out.find("name=\"" + f + "\""), std::string::npos) << parts.out;
        // With no header shown, the output starts with a line end and then the body. Only that
        // prefix is compared, so the text that follows for the parts does not matter.
        CommandResult text = mshow("-N -h ''", message);
        EXPECT_EQ(text.out.compare(0, c.body.size() + 1, "\n" + c.body), 0) << text.out.substr(0, 300);
        // Each attachment's decoded text must appear at the start of a line.
        for (const auto& t : c.texts) EXPECT_NE(text.out.find("\n" + t[2]), std::string::npos) << text.out;
    }
}

// A long name in a charset with a long label (bytes that are not UTF-8 are
// labelled iso-8859-1): its RFC 2231 pieces keep to 78 characters with
// the label in the first, and both readers join them to the same name.
TEST_F(Readers, LongNameInASingleByteCharsetIsCutIntoShortLines)
{
    if (!have_mshow()) {
        if (std::getenv("CI")) FAIL() << "mshow is not installed (tools/setup installs mblaze)";
        GTEST_SKIP() << "mshow (mblaze) is not installed here: skipped";
    }
    // The escapes are split ("\xe4" "ftsjahr") so the hex digits that follow are not read into the
    // escape: "\xe4f" would be a single character.
    const std::string latin1 = "Jahres\xfc" "bersicht der Quartalsergebnisse f\xfcr das Gesch\xe4" "ftsjahr zweitausend.txt";
    const std::string utf8 = "Jahresübersicht der Quartalsergebnisse für das Geschäftsjahr zweitausend.txt";
    // Run once as a text attachment and once with "-binary"; the empty string adds no option.
    for (const char* binary : {"", "-binary"}) {
        SCOPED_TRACE(*binary ? "binary" : "text");
        // The file name is raw ISO-8859-1 bytes, not UTF-8, so the composer must label it
        // iso-8859-1.
        std::ofstream(dir + "/" + latin1) << "content\n";
        std::string message = dir + "/latin1" + binary + ".eml";
        std::vector<std::string> args = {"-mf", "-host:" + message, "-from:me@test.example", "-to:you@test.example",
                                         "-s:x", "-msg:x", "-a:" + dir + "/" + latin1};
        if (*binary) args.push_back(binary);
        CommandResult r = tavrin(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string raw = slurp(message);
        // The first RFC 2231 piece carries the charset label and an empty language, with ü as %FC.
        EXPECT_NE(raw.find(" filename*0*=iso-8859-1''Jahres%FC"), std::string::npos) << raw;
        EXPECT_EQ(overlong_header_lines(raw), std::vector<std::string>{});
        CommandResult py = run_command_line("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                                            "/tests/support/composed_view.py " + message);
        // Python must join the pieces and decode them to the UTF-8 name; mshow is held to the same
        // name just below.
        EXPECT_NE(py.out.find("\nName: " + utf8 + "\n"), std::string::npos) << py.out;
        EXPECT_EQ(py.out.find("Defect:"), std::string::npos) << py.out;
        CommandResult parts = mshow("-t", message);
        EXPECT_NE(parts.out.find("name=\"" + utf8 + "\""), std::string::npos) << parts.out;
    }
}
