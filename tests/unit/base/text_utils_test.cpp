/*
 * Tests the string helpers: quote stripping, address parsing and validation, alias translation,
 * HTML and URL escaping, form value lookup, file name building and cutting, path splitting and the
 * wildcard matcher. Most are table-driven, and each case names its input on failure. The alias
 * table and the form fields are process-wide. Aliases added here stay for the rest of the run, and
 * the form test clears its fields when it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/alias_table.h"
#include "base/text_utils.h"
#include "engine/core/form_fields.h"
#include "net/dns.h"
#include "platform/paths.h"

// Quotes are removed only when the text both starts and ends with q; a lone quote becomes empty,
// and inner quotes are kept. Trailing blanks are trimmed, but blanks inside the quotes at the
// front are kept. With escape on, a backslash before the last quote stops it from closing
// ("c:\dir\" stays whole), while a doubled backslash leaves the quote closing. Escapes such as \t
// are not translated.
TEST(Unquote, Cases)
{
    struct Case { const char* in; char q; bool escape; const char* want; } cases[] = {
        {"\"  hello  \"", '"', false, "  hello"},
        {"plain   ", '"', false, "plain"},
        {"\"only leading", '"', false, "\"only leading"},
        {"only trailing\"", '"', false, "only trailing\""},
        {"", '"', false, ""},
        {"\"", '"', false, ""},
        {"\"a\"b\"", '"', false, "a\"b"},
        {"'x'", '\'', false, "x"},
        {"\"a\\tb\"", '"', true, "a\\tb"},
        {"\"c:\\dir\\\"", '"', true, "c:\\dir\\\""},
        {"\"x\\\\\"", '"', true, "x\\\\"},
    };
    for (const auto& c : cases) EXPECT_STREQ(unquote(c.in, c.q, c.escape).c_str(), c.want) << c.in;
}

TEST(Address, DisplayNameOnlyAndDomain)
{
    // The name comes from before an angle-bracketed address or from a trailing parenthesis, with
    // double or single quotes stripped. Text without an '@', or with nothing before it, gives an
    // empty domain.
    struct Case { const char* in; const char* name; const char* only; const char* domain; } cases[] = {
        {"Joe Bloggs <joe@example.com>", "Joe Bloggs", "joe@example.com", "example.com"},
        {"joe@example.com (Joe Bloggs)", "Joe Bloggs", "joe@example.com", "example.com"},
        {"joe@example.com", "", "joe@example.com", "example.com"},
        {"\"Bloggs, Joe\" <joe@example.com>", "Bloggs, Joe", "joe@example.com", "example.com"},
        {"'Joe' <joe@example.com>", "Joe", "joe@example.com", "example.com"},
        {"<joe@example.com>", "", "joe@example.com", "example.com"},
        {"no-at-sign", "", "no-at-sign", ""},
        {"@example.com", "", "@example.com", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(address_display_name(c.in).c_str(), c.name) << c.in;
        EXPECT_STREQ(address_only(c.in).c_str(), c.only) << c.in;
        EXPECT_STREQ(address_domain(c.in).c_str(), c.domain) << c.in;
    }
}

TEST(Address, IsValidAddress)
{
    // The table shows a valid address needs text on both sides of the '@', a dot in the domain,
    // and no blank or comma in either part.
    struct Case { const char* in; bool valid; } cases[] = {
        {"joe@example.com", true}, {"jo e@example.com", false}, {"joe@localhost", false},
        {"joe@exa mple.com", false}, {"jo,e@example.com", false}, {"joe@ex,ample.com", false},
        {"", false}, {"@example.com", false}, {"joe@", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_address(c.in), c.valid) << c.in;
}

// An address is never cut at 1,023 bytes into another one: the parts come
// whole, and an address over 1,023 bytes is not valid.
TEST(Address, LongAddressesAreTakenWholeAndTooLongIsInvalid)
{
    // The local part is 18 + 1010 + 1 = 1029 bytes and contains its own '@'. With the 13-byte
    // "@test.example" the address is 1042 bytes, and address_only must still return all of it.
    std::string local = "victim@example.com" + std::string(1010, ' ') + "x";
    std::string address = local + "@test.example";
    EXPECT_EQ(std::string(address_only(("Name <" + address + ">").c_str()).c_str()), address);
    std::string name(1500, 'n');
    EXPECT_EQ(std::string(address_display_name((name + " <a@example.com>").c_str()).c_str()), name);
    // 1011 letters plus the 12-byte "@example.com" is exactly 1023 bytes, the longest valid
    // address; one more letter makes 1024 and is refused.
    std::string longest = std::string(1023 - 12, 'a') + "@example.com";
    EXPECT_TRUE(is_valid_address(longest.c_str()));
    EXPECT_FALSE(is_valid_address(("a" + longest).c_str()));
}

TEST(Address, TranslateThroughAliasTable)
{
    alias_add("staff@example.com", "a@example.com,b@example.com");
    alias_add("Boss <boss@example.com>", "ceo@example.com");
    alias_add("boss@example.com", "late@example.com");
    bool found = false;
    // The lookup ignores case in the address, so "STAFF" finds the "staff" entry.
    EXPECT_STREQ(translate_address("STAFF@example.com", found).c_str(), "a@example.com,b@example.com");
    EXPECT_TRUE(found);
    found = false;
    // The first pattern with both parts ends the search.
    EXPECT_STREQ(translate_address("Boss <boss@example.com>", found).c_str(), "ceo@example.com");
    found = false;
    // Without a display name the later address-only pattern wins.
    EXPECT_STREQ(translate_address("boss@example.com", found).c_str(), "late@example.com");
    found = false;
    // With no alias, the input comes back with its quotes and trailing blanks stripped, and found
    // stays false.
    EXPECT_STREQ(translate_address("\"other@example.com\"  ", found).c_str(), "other@example.com");
    EXPECT_FALSE(found);
    // The list is split on ';' and ',' with blanks trimmed. Each member is translated and the
    // results are joined with bare commas. found is set because one member had an alias.
    EXPECT_STREQ(translate_address_list("x@example.com; staff@example.com ,y@example.com", found).c_str(),
                 "x@example.com,a@example.com,b@example.com,y@example.com");
    EXPECT_TRUE(found);
    // The display name must match exactly and with the same case: "Ann" counts two entries, "ann"
    // none.
    EXPECT_EQ(count_display_name_matches("Ann <a@x.org>, Bob <b@x.org>;Ann <c@x.org>", "Ann"), 2);
    EXPECT_EQ(count_display_name_matches("Ann <a@x.org>", "ann"), 0);
}

TEST(WebText, EscapingAndUrlCoding)
{
    EXPECT_STREQ(html_escape("<a href=\"x\">&</a>").c_str(), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
    EXPECT_STREQ(quote_reply_html("one\ntwo").c_str(), "&gt; one\n&gt; two");
    EXPECT_STREQ(quote_reply_html("").c_str(), "");
    EXPECT_STREQ(url_encode("a b&c", false).c_str(), "a+b%26c");
    // With the second argument true, letters are encoded too, as "a" becomes %61. A blank is
    // always '+' and escapes use uppercase hex.
    EXPECT_STREQ(url_encode("a b&c", true).c_str(), "%61+%62%26%63");
    EXPECT_STREQ(url_encode("\"%'+<>", false).c_str(), "%22%25%27%2B%3C%3E");
    EXPECT_STREQ(url_decode("a+b%26c").c_str(), "a b&c");
    // A '%' not followed by two hex digits is left as it is, so "100%", "%zz" and a trailing "%4"
    // pass through.
    EXPECT_STREQ(url_decode("100%").c_str(), "100%");
    EXPECT_STREQ(url_decode("%zz%4").c_str(), "%zz%4");
    // Lowercase hex is accepted, and the result is the single byte 0xE9.
    EXPECT_STREQ(url_decode("%e9").c_str(), "\xe9");
}

TEST(WebText, FormValueAndOldBrowser)
{
    char to[] = "To=joe@example.com";
    char empty[] = "Subject=";
    form_fields().add(to);
    form_fields().add(empty);
    // Field names match without regard to case but only whole, so "T" does not find "To". A field
    // given with no value returns "", while an absent one returns nullptr.
    EXPECT_STREQ(form_value("to"), "joe@example.com");
    EXPECT_STREQ(form_value("SUBJECT"), "");
    EXPECT_EQ(form_value("T"), nullptr);
    EXPECT_EQ(form_value("missing"), nullptr);
    // The fields are process-wide, so they are cleared here to keep later tests from seeing them.
    form_fields().clear();

}

TEST(FileNames, UniqueFileName)
{
    char dir_template[] = "/tmp/tavrin-unique-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    string dir(dir_template);
    string name("mail.txt");
    // With the file absent, the plain path comes back. With the third argument false, the plain
    // path comes back even once the file exists (415).
    EXPECT_STREQ(unique_file_name(dir, name, true).c_str(), (std::string(dir_template) + "/mail.txt").c_str());
    std::ofstream(std::string(dir_template) + "/mail.txt") << "x";
    EXPECT_STREQ(unique_file_name(dir, name, false).c_str(), (std::string(dir_template) + "/mail.txt").c_str());
    // When the file exists, a "Copy1_" prefix is tried, and name is changed in place to the name
    // chosen.
    EXPECT_STREQ(unique_file_name(dir, name, true).c_str(), (std::string(dir_template) + "/Copy1_mail.txt").c_str());
    EXPECT_STREQ(name.c_str(), "Copy1_mail.txt");
    std::ofstream(std::string(dir_template) + "/Copy1_mail.txt") << "x";
    name = "mail.txt";
    unique_file_name(dir, name, true);
    // Copy1_ is taken now, so the number rises to 2.
    EXPECT_STREQ(name.c_str(), "Copy2_mail.txt");
    // A copy name stays within the file system's limit.
    string long_name(std::string(250, 'n').c_str());
    std::ofstream(std::string(dir_template) + "/" + long_name.c_str()) << "x";
    unique_file_name(dir, long_name, true);
    // "Copy1_" is 6 bytes, so only 249 of the 250 letters fit: 6 + 249 = 255.
    EXPECT_STREQ(long_name.c_str(), ("Copy1_" + std::string(249, 'n')).c_str());
    std::system((std::string("rm -rf ") + dir_template).c_str());
}

// Names cut to a limit: at a character boundary, with the extension (a
// short one after the last dot) kept.
TEST(FileNames, LongNamesAreCutKeepingTheirExtension)
{
    const std::string e_acute = "\xC3\xA9";
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += e_acute;
    const struct {
        std::string name;
        size_t limit;
        std::string fitted;
    } cases[] = {
        {"report.pdf", 255, "report.pdf"},
        {std::string(300, 'a') + ".pdf", 255, std::string(251, 'a') + ".pdf"},
        {accents + ".txt", 255, accents.substr(0, 250) + ".txt"},                       // 125 whole characters
        {accents, 255, accents.substr(0, 254)},                                          // not 255: one would be cut
        {std::string(300, '\x80'), 255, std::string(255, '\x80')},                      // not UTF-8: cut at the limit
        {std::string(300, 'a') + ".averyveryverylongext", 255, std::string(255, 'a')},  // no extension that long
        {"." + std::string(300, 'a'), 255, "." + std::string(254, 'a')},  // a leading dot is no extension
        {"abcdefghijkl.txt", 10, "abcdefghij"},                                          // no room for the extension
        {"a.b.c" + std::string(300, 'x') + ".tar", 20, "a.b.c" + std::string(11, 'x') + ".tar"},
    };
    for (const auto& c : cases) {
        string fitted = fit_file_name(string(c.name.c_str()), c.limit);
        EXPECT_EQ(std::string(fitted.c_str(), fitted.length()), c.fitted) << c.name.size() << " bytes";
    }
    // "Copy12_" takes 7 bytes and ".pdf" 4, leaving 255 - 11 = 244 letters.
    EXPECT_STREQ(copy_file_name(12, string((std::string(300, 'a') + ".pdf").c_str()), 255).c_str(),
                 ("Copy12_" + std::string(244, 'a') + ".pdf").c_str());
}

TEST(FileNames, PartsAndPaddedNumbers)
{
    struct Case { const char* in; const char* dir; const char* file; } cases[] = {
        {"a/b/c.txt", "a/b", "c.txt"}, {"c:\\temp\\x.doc", "c:\\temp", "x.doc"}, {"plain", "", "plain"},
        {"/root", "", "root"}, {"dir/", "dir", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(dir_part(c.in).c_str(), c.dir) << c.in;
        EXPECT_STREQ(file_part(c.in).c_str(), c.file) << c.in;
    }
    EXPECT_STREQ(zero_padded_number(10).c_str(), "0000000010");
    // 0x12345 is 74565. 74565 - 65536 = 9029, so only the low 16 bits reach the ten-digit output.
    EXPECT_STREQ(zero_padded_number(0x12345).c_str(), "0000009029");
}

TEST(MatchPattern, Table)
{
    // The table shows '*' takes any run and '?' one character. '#' takes one digit, '@' zero or
    // more digits, '$' a run of letters and '!' one letter, and '\' makes the next character
    // plain. '$' takes every letter without giving any back, so "x$y" cannot match "xAbCy". With
    // literal set, '?' and '#' match only themselves.
    struct Case { const char* text; const char* pattern; bool icase; bool literal; bool want; } cases[] = {
        {"report.TXT", "*.txt", true, false, true},
        {"report.TXT", "*.txt", false, false, false},
        {"a1b", "a#b", false, false, true},
        {"ab", "a#b", false, false, false},
        {"abc", "a*", false, false, true},
        {"a", "a*x", false, false, true},
        {"", "", false, false, true},
        {"x", "", false, false, false},
        {"", "*", false, false, true},
        {"abc", "a?c", false, false, true},
        {"a?c", "a?c", false, true, true},
        {"abc", "a?c", false, true, false},
        {"a#b", "a#b", false, true, true},
        {"x12y", "x@y", false, false, true},
        {"xy", "x@y", false, false, true},
        {"xAbC1", "x$#", false, false, true},
        {"xAbCy", "x$y", false, false, false},  // a run takes every letter
        {"a*b", "a\\*b", false, false, true},
        {"axb", "a\\*b", false, false, false},
        {"Ab", "!b", false, false, true},
        {"1b", "!b", false, false, false},
        {"a.txt.txt", "*.txt", false, false, true},
        {"mail-2024.log", "mail-*.log", false, false, true},
        {"mail-2024.log", "mail-*.txt", false, false, false},
        {"abc", "**", false, false, true},
        {"data7", "*#", false, false, true},
        {"abcabd", "*abd", false, false, true},
        {"abc", "abc*", false, false, true},
        {"abc", "abcd", false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_pattern(c.text, c.pattern, c.icase, c.literal), c.want) << c.text << " vs " << c.pattern;
    // A null text or a null pattern never matches.
    EXPECT_FALSE(match_pattern(nullptr, "*", false, false));
    EXPECT_FALSE(match_pattern("x", nullptr, false, false));
}
