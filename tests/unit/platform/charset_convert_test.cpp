#include <gtest/gtest.h>

#include <string>

#include "base/charset_convert.h"

TEST(CharsetConvert, ConvertsAndMarksWhatDoesNot)
{
    std::string out;
    ASSERT_TRUE(convert_charset("ISO-8859-1", "UTF-8", "caf\xe9", 4, out));
    EXPECT_EQ(out, "caf\xc3\xa9");
    // A byte that is no UTF-8 becomes '?', and the rest still comes.
    ASSERT_TRUE(convert_charset("UTF-8", "ISO-8859-1", "a\xff" "b\xc3\xa9", 5, out));
    EXPECT_EQ(out, "a?b\xe9");
    // A sequence cut at the end.
    ASSERT_TRUE(convert_charset("UTF-8", "ISO-8859-1", "x\xc3", 2, out));
    EXPECT_EQ(out, "x?");
    EXPECT_FALSE(convert_charset("no-such-set", "UTF-8", "x", 1, out));
}

TEST(CharsetConvert, RecognisesUtf8)
{
    const struct {
        const char* text;
        bool utf8;
    } cases[] = {{"plain", true}, {"caf\xc3\xa9", true}, {"\xe2\x82\xac", true}, {"\xf0\x9f\x98\x80", true},
                 {"caf\xe9", false}, {"\xc3", false}, {"\xe2\x82", false}, {"\xc0\xaf", false}, {"\xff", false},
                 // A longer form than needed, a surrogate, past U+10FFFF.
                 {"\xe0\x80\xaf", false}, {"\xed\xb7\xb7", false}, {"\xf4\x90\x80\x80", false},
                 {"\xed\x9f\xbf", true}, {"\xf4\x8f\xbf\xbf", true}};
    for (const auto& c : cases) EXPECT_EQ(is_utf8(c.text, std::string(c.text).size()), c.utf8) << c.text;
}
