#include <gtest/gtest.h>

#include <string>

#include "base/report_text.h"

// What each kind of byte becomes on a report line: controls (C0 but TAB,
// DEL, C1 as UTF-8 and as lone bytes) are '?', every other byte stays,
// whether the text is UTF-8 or in an 8-bit set.
TEST(ReportText, ControlsBecomeQuestionMarksAndNothingElseChanges)
{
    using namespace std::string_literals;
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text\twith a tab", "plain text\twith a tab"},
        {"line\r\nFake: header", "line??Fake: header"},
        {"bare\rcarriage\nfeed", "bare?carriage?feed"},
        {"\x1b[2Jclear", "?[2Jclear"},
        {"nul\0byte"s, "nul?byte"},
        {"del\x7f", "del?"},
        {"csi \xc2\x9b" "31m and \xc2\x80", "csi ?31m and ?"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xc3\x96 \xe2\x82\xac \xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f" "e \xc3\x96 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc2\xa0no-break", "\xc2\xa0no-break"},
        {"latin-1 caf\xe9 and raw \x9b" "31m", "latin-1 caf\xe9 and raw ?31m"},
        {"cut \xe2\x82", "cut \xe2?"},
        {"overlong \xc0\x9b", "overlong \xc0?"},
    };
    for (const auto& c : cases) {
        string got = report_safe(c.in.data(), c.in.size());
        EXPECT_EQ(std::string(got.c_str(), got.length()), c.out) << c.in;
    }
}

TEST(ReportText, AReplyKeepsItsOwnLineEnd)
{
    EXPECT_STREQ(report_safe_reply("550 no\x1b[2J\r\n").c_str(), "550 no?[2J\r\n");
    EXPECT_STREQ(report_safe_reply("-ERR a\rb\n").c_str(), "-ERR a?b\n");
    EXPECT_STREQ(report_safe_reply("ESMTP not enabled").c_str(), "ESMTP not enabled");
    EXPECT_STREQ(report_safe_reply("").c_str(), "");
}
