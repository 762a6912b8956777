// International text in composed messages, rule by rule: which charset
// labels 8-bit text, how an address entry is written, the MIME name of a
// locale's codeset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/byte_sink.h"
#include "platform/locale_charset.h"
#include "send/header_text.h"
#include "send/message_composer.h"

namespace {

// The charset of the body part of a message holding subject and body.
std::string label_of(const std::string& subject, const std::string& body, const char* locale, bool given,
                     const char* configured = "iso-8859-1")
{
    MessageComposer c;
    c.set_charset(configured);
    c.charset_given = given;
    c.locale_charset_override = locale;
    Envelope e;
    e.from = "me@test.example";
    e.to = "you@test.example";
    e.subject = subject.c_str();
    MemorySink out;
    EXPECT_EQ(c.write_message(e, false, body.data(), body.size(), out, false), 1);
    std::string text = out.bytes();
    size_t at = text.find("charset=");
    return at == std::string::npos ? "?" : text.substr(at + 8, text.find("\r\n", at) - at - 8);
}

// A message with the file attached, composed in the locale given (and
// with the charset given, unless nullptr).
std::string with_attachment(const std::string& file, const char* locale, const char* given = nullptr)
{
    MessageComposer m;
    m.locale_charset_override = locale;
    if (given) {
        m.set_charset(given);
        m.charset_given = 1;
    }
    EXPECT_TRUE(m.add_attachment(file.c_str(), "", 0));
    Envelope e;
    e.from = "me@test.example";
    e.to = "you@test.example";
    MemorySink out;
    EXPECT_EQ(m.write_message(e, false, "x", 1, out, false), 1);
    m.clear_attachments(0);
    return out.bytes();
}

}  // namespace

TEST(International, CharsetOfTheMessageTexts)
{
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e", latin1 = "Gr\xfc\xdf" "e";
    struct Case {
        const char* what;
        std::string subject, body;
        const char* locale;
        bool given;
        const char* label;
    } cases[] = {
        {"ASCII keeps the configured label", "Hello", "plain", "utf-8", false, "iso-8859-1"},
        {"UTF-8 body in a UTF-8 locale", "Hello", utf8, "utf-8", false, "utf-8"},
        {"UTF-8 subject alone decides too", utf8, "plain", "utf-8", false, "utf-8"},
        {"bytes that are not UTF-8 are never labelled so", "Hello", latin1, "utf-8", false, "iso-8859-1"},
        {"one text not UTF-8 among UTF-8 ones", utf8, latin1, "utf-8", false, "iso-8859-1"},
        {"a Latin-1 locale labels what it says", "Hello", latin1, "iso-8859-1", false, "iso-8859-1"},
        {"a KOI8-R locale", "Hello", "\xf0\xd2\xc9\xd7\xc5\xd4", "koi8-r", false, "koi8-r"},
        {"the C locale says nothing: UTF-8 is taken for what it is", "Hello", utf8, "us-ascii", false, "utf-8"},
        {"a charset given labels everything", "Hello", utf8, "utf-8", true, "iso-8859-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(label_of(c.subject, c.body, c.locale, c.given), c.label) << c.what;
}

TEST(International, LocaleCodesetsByTheirMimeNames)
{
    const struct {
        const char* codeset;
        const char* mime;
    } cases[] = {{"UTF-8", "utf-8"},           {"ANSI_X3.4-1968", "us-ascii"}, {"ISO-8859-1", "iso-8859-1"},
                 {"ISO-8859-15", "iso-8859-15"}, {"CP1252", "windows-1252"},   {"EUC-JP", "euc-jp"},
                 {"", "us-ascii"}};
    for (const auto& c : cases) EXPECT_EQ(mime_charset_name(c.codeset), c.mime) << c.codeset;
    // The locale comes from the environment, read at each call.
    const char* saved = std::getenv("LC_ALL");
    std::string kept = saved ? saved : "";
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(locale_charset(), "utf-8");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(locale_charset(), "us-ascii");
    if (saved) setenv("LC_ALL", kept.c_str(), 1);
    else unsetenv("LC_ALL");
}

TEST(International, AddressEntries)
{
    HeaderStyle plain, utf8, off;
    plain.charset = utf8.charset = off.charset = "utf-8";
    utf8.utf8 = true;
    off.encode = false;
    struct Case {
        const HeaderStyle* style;
        std::string entry, written;
    } cases[] = {
        // ASCII that needs nothing stays byte for byte, spacing and all.
        {&plain, "Joe Bloggs<joe@test.example>", "Joe Bloggs<joe@test.example>"},
        {&plain, "\"Bloggs, Joe\" <joe@test.example>", "\"Bloggs, Joe\" <joe@test.example>"},
        {&plain, "joe@test.example (Joe)", "joe@test.example (Joe)"},
        // An unquoted ASCII phrase with a special is quoted.
        {&plain, "Bloggs, Joe <joe@test.example>", "\"Bloggs, Joe\" <joe@test.example>"},
        // Encoded: quotes gone, the comma inside the word, plain words plain.
        {&plain, "\"M\xc3\xbcller, J\xc3\xbcrgen\" <j@test.example>", "=?utf-8?Q?M=C3=BCller=2C=20J=C3=BCrgen?= <j@test.example>"},
        {&plain, "Anna von M\xc3\xbcller <a@test.example>", "Anna von =?utf-8?Q?M=C3=BCller?= <a@test.example>"},
        {&plain, "j@test.example (J\xc3\xbcrgen)", "j@test.example (=?utf-8?Q?J=C3=BCrgen?=)"},
        // A domain as A-labels, in both forms of entry; a UTF-8 local part
        // has no ASCII form and stays.
        {&plain, "me@b\xc3\xbc" "cher.example", "me@xn--bcher-kva.example"},
        {&plain, "Me <me@b\xc3\xbc" "cher.example>", "Me <me@xn--bcher-kva.example>"},
        {&plain, "j\xc3\xbcrgen@test.example", "j\xc3\xbcrgen@test.example"},
        // UTF-8 headers: all as it is, a special still quoted.
        {&utf8, "M\xc3\xbcller, J\xc3\xbcrgen <j\xc3\xbc@b\xc3\xbc" "cher.example>",
         "\"M\xc3\xbcller, J\xc3\xbcrgen\" <j\xc3\xbc@b\xc3\xbc" "cher.example>"},
        // Encoding off ("-noeh"): 8-bit text as it is.
        {&off, "J\xc3\xbcrgen <j@test.example>", "J\xc3\xbcrgen <j@test.example>"},
    };
    for (const Case& c : cases) EXPECT_EQ(header_address(*c.style, c.entry), c.written) << c.entry;
}

// With "-8" a text part goes as it is, unless a line of it is longer than
// mail allows: then that part (and only that one) is quoted-printable.
TEST(International, EightBitPartsWithOverlongLinesGoQuotedPrintable)
{
    char dir[] = "/tmp/tvintlXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/long.txt";
    std::ofstream(file) << std::string(1500, 'a') << "\nshort\n";
    MessageComposer c;
    c.eight_bit = 1;
    ASSERT_TRUE(c.add_attachment(file.c_str(), "", 0));
    Envelope e;
    e.from = "me@test.example";
    e.to = "you@test.example";
    const std::string body = "caf\xc3\xa9\r\n";
    MemorySink out;
    ASSERT_EQ(c.write_message(e, false, body.data(), body.size(), out, false), 1);
    const std::string text = out.bytes();
    EXPECT_NE(text.find("charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\n"), std::string::npos)
        << text.substr(0, 800);
    EXPECT_NE(text.find("filename=\"long.txt\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 998u);
    c.clear_attachments(1);
    rmdir(dir);
}

// A text attachment is labelled with the charset of its own bytes: none
// for ASCII (the type line as it always was), "utf-8" for UTF-8, else the
// charset given or the locale's, never "utf-8" for bytes that are not.
TEST(International, CharsetOfATextAttachment)
{
    char dir[] = "/tmp/tavrin-attach-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // A character cut by the end of a 4096-byte piece is still UTF-8.
    const std::string long_utf8 = std::string(4095, 'a') + "\xc3\xa4" + std::string(10, 'b');
    struct Case {
        const char* what;
        std::string bytes;
        const char* locale;
        const char* given;  // "-charset:", or nullptr
        const char* type_line;
    } cases[] = {
        {"ASCII needs none", "plain\n", "utf-8", nullptr, "Content-Type: text/plain; name=\"t.txt\"\r\n"},
        {"ASCII, a charset given", "plain\n", "utf-8", "windows-1252", "Content-Type: text/plain; name=\"t.txt\"\r\n"},
        {"UTF-8", "Gr\xc3\xbc\xc3\x9f" "e\n", "utf-8", nullptr, "Content-Type: text/plain; charset=utf-8; name=\"t.txt\"\r\n"},
        {"UTF-8 over a piece boundary", long_utf8, "iso-8859-1", nullptr,
         "Content-Type: text/plain; charset=utf-8; name=\"t.txt\"\r\n"},
        {"UTF-8 whatever was given", "\xc3\xa4\n", "utf-8", "iso-8859-2",
         "Content-Type: text/plain; charset=utf-8; name=\"t.txt\"\r\n"},
        {"Latin-1 in a UTF-8 locale", "caf\xe9\n", "utf-8", nullptr,
         "Content-Type: text/plain; charset=iso-8859-1; name=\"t.txt\"\r\n"},
        {"a cut character at the end", "ab\xc3", "utf-8", nullptr,
         "Content-Type: text/plain; charset=iso-8859-1; name=\"t.txt\"\r\n"},
        {"the locale's", "\xf0\xd2\xc9\xd7\xc5\xd4\n", "koi8-r", nullptr,
         "Content-Type: text/plain; charset=koi8-r; name=\"t.txt\"\r\n"},
        {"the one given", "caf\xe9\n", "utf-8", "windows-1252",
         "Content-Type: text/plain; charset=windows-1252; name=\"t.txt\"\r\n"},
        {"a given utf-8 that the bytes are not", "caf\xe9\n", "utf-8", "utf-8",
         "Content-Type: text/plain; charset=iso-8859-1; name=\"t.txt\"\r\n"},
    };
    const std::string file = std::string(dir) + "/t.txt";
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        std::string text = with_attachment(file, c.locale, c.given);
        size_t at = text.rfind("Content-Type: ", text.find("name=\"t.txt\""));
        ASSERT_NE(at, std::string::npos) << c.what;
        EXPECT_EQ(text.substr(at, text.find("\r\n", at) + 2 - at), c.type_line) << c.what;
    }
    std::remove(file.c_str());
    rmdir(dir);
}

// The name lines of an attachment keep to 78 characters whatever the
// label of the name's charset: the RFC 2047 words of "name=", the RFC 2231
// pieces of "filename*", and "type=Binary" after them.
TEST(International, NameLinesOfEveryCharsetKeepTo78Characters)
{
    char dir[] = "/tmp/tavrin-names-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string name = std::string(dir) + "/Gesch\xe4" "ftsbericht \xfc" "ber das Jahr zweitausendsechsundzwanzig "
                                                "und die Jahre davor, mit Anh\xe4ngen";
    for (const char* extension : {".txt", ".dat"}) {
        std::string file = name + extension;
        std::ofstream(file, std::ios::binary) << "content\n";
        for (const char* locale : {"iso-8859-1", "windows-1252", "iso-8859-15", "x-mac-centraleurroman"}) {
            std::string text = with_attachment(file, locale);
            size_t part = text.find("\r\n\r\n--NEXT_PART", text.find("\r\n\r\n--NEXT_PART") + 4);
            std::string head = text.substr(part + 4, text.find("\r\n\r\n", part + 4) - part - 4);
            std::istringstream lines(head);
            for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 79u) << locale << extension << ": " << l;
            EXPECT_NE(head.find("filename*0*=" + std::string(locale) + "''Gesch%E4"), std::string::npos) << head;
            if (std::string(extension) == ".dat") {
                EXPECT_NE(head.find("type=Binary\r\n"), std::string::npos) << head;
            }
        }
        std::remove(file.c_str());
    }
    rmdir(dir);
}
