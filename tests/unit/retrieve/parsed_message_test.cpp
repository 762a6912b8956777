// The parsed message as a value: what it answers for fields a message left
// out, its parts' types and character sets, and its header lookups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "retrieve/parsed_message.h"

TEST(ParsedMessage, FieldsAMessageLeftOutHaveTheirStandIns)
{
    // sender prefers from and reply_address prefers reply_to. Each falls back to the other field,
    // then to "[unknown]". For example, {"f@x", "r@x"} gives sender "f@x" and reply address "r@x".
    const struct {
        const char *from, *reply_to, *sender, *reply_address;
    } cases[] = {
        {"", "", "[unknown]", "[unknown]"},
        {"f@x", "", "f@x", "f@x"},
        {"", "r@x", "r@x", "r@x"},
        {"f@x", "r@x", "f@x", "r@x"},
    };
    for (const auto& c : cases) {
        ParsedMessage m;
        m.from = c.from;
        m.reply_to = c.reply_to;
        EXPECT_STREQ(m.sender().c_str(), c.sender) << c.from << "|" << c.reply_to;
        EXPECT_STREQ(m.reply_address().c_str(), c.reply_address) << c.from << "|" << c.reply_to;
    }
    ParsedMessage m;
    EXPECT_STREQ(m.subject_or_default().c_str(), "[no subject]");
    EXPECT_STREQ(m.to_or_unknown().c_str(), "[unknown]");
    EXPECT_STREQ(m.date_or_unknown().c_str(), "[unknown]");
    EXPECT_STREQ(m.mime_type().c_str(), "text/plain");
    EXPECT_STREQ(m.text(), "");
    EXPECT_EQ(m.text_length(), 0u);
    // Priorities 1 to 3 read High, Low and Normal; both 0 and 4 read as empty.
    const char* const priorities[] = {"", "High", "Low", "Normal", ""};
    for (int p = 0; p < 5; ++p) {
        m.priority = p;
        EXPECT_STREQ(m.priority_text(), priorities[p]) << p;
    }
}

TEST(ParsedMessage, APartsTypeLosesItsParametersAndGivesItsCharset)
{
    // mime_type keeps only what comes before ';'. charset returns the raw value with any quotes
    // and line end, as the third case shows.
    const struct {
        const char *type, *mime_type, *charset;
    } cases[] = {
        {"", "text/plain", ""},
        {"text/html; charset=utf-8", "text/html", "utf-8"},
        {"text/plain; charset=\"iso-8859-1\"\r\n", "text/plain", "\"iso-8859-1\"\r\n"},
        {"application/pdf; name=a.pdf", "application/pdf", ""},
    };
    for (const auto& c : cases) {
        MessagePart part;
        part.type = c.type;
        EXPECT_STREQ(part.mime_type().c_str(), c.mime_type) << c.type;
        EXPECT_STREQ(part.charset().c_str(), c.charset) << c.type;
        EXPECT_FALSE(part.stored());
        EXPECT_STREQ(part.bytes(), "");
    }
    MessagePart part;
    // The type before ';' is 306 characters long ("image/" plus 300), and mime_type caps it at
    // 255.
    part.type = ("image/" + std::string(300, 'x') + ";a=b").c_str();
    EXPECT_EQ(part.mime_type().length(), 255u);
}

TEST(ParsedMessage, HeadersAreLookedUpWithoutCaseAndClearingForgetsAll)
{
    ParsedMessage m;
    m.headers.insert(string("message-id"), string("<a@b>"));
    m.subject = "s";
    m.parts.emplace_back();
    // A zeroed one-byte buffer of length 0 gives a message with text but no content.
    m.set_text(static_cast<char*>(std::calloc(1, 1)), 0);
    EXPECT_STREQ(m.header("Message-ID").c_str(), "<a@b>");
    EXPECT_STREQ(m.header("MESSAGE-id").c_str(), "<a@b>");
    EXPECT_STREQ(m.header("Mime-Version").c_str(), "");
    // clear empties the headers, the subject and the parts alike.
    m.clear();
    EXPECT_STREQ(m.header("Message-ID").c_str(), "");
    EXPECT_TRUE(m.subject.empty());
    EXPECT_TRUE(m.parts.empty());
}
