// Mailbox names between UTF-8 and modified UTF-7, both ways, as RFC 3501
// and a real server write them.
#include <gtest/gtest.h>

#include "imap/mailbox_names.h"
#include "imap/search_key.h"

TEST(MailboxNames, BothWays)
{
    // A bare ampersand becomes "&-", as the Tom & Jerry case shows.
    struct Case {
        const char* utf8;
        const char* imap;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        {"Gel\xc3\xb6schte Elemente", "Gel&APY-schte Elemente"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\xf0\x9f\x93\xac mail", "&2D3c7A- mail"},  // outside the BMP: a surrogate pair
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mailbox_to_imap(c.utf8), c.imap) << c.utf8;
        std::string back;
        // ASSERT ends the test when a valid form is refused, so back is never compared unset.
        ASSERT_TRUE(mailbox_from_imap(c.imap, back)) << c.imap;
        EXPECT_EQ(back, c.utf8) << c.imap;
    }
}

TEST(MailboxNames, NamesThatAreNotModifiedUtf7AreLeftAsTheyCame)
{
    // Among these, "&APw" lacks the closing '-' and one name holds raw 8-bit bytes.
    for (const char* bad : {"a&b", "&Jjo!-", "&AGE-", "&2D3-", "Entw\xc3\xbcrfe", "&APw"}) {
        // The sentinel proves a refused name leaves the output untouched.
        std::string out = "unchanged";
        EXPECT_FALSE(mailbox_from_imap(bad, out)) << bad;
        EXPECT_EQ(out, "unchanged");
    }
    // A byte that is not UTF-8 is taken as Latin-1.
    EXPECT_EQ(mailbox_to_imap("Entw\xfcrfe"), "Entw&APw-rfe");
}

TEST(SearchKey, EightBitWordsAreQuotedAndSearchedAsUtf8)
{
    struct Case {
        const char* key;
        const char* sent;
        bool utf8;
    } cases[] = {
        {"FROM ann UNSEEN", "FROM ann UNSEEN", false},
        {"SUBJECT Gr\xc3\xbc\xc3\x9f" "e", "SUBJECT \"Gr\xc3\xbc\xc3\x9f" "e\"", true},
        {"(OR FROM J\xc3\xbcrgen SUBJECT \"B\xc3\xa4r \\\"x\\\"\")", "(OR FROM \"J\xc3\xbcrgen\" SUBJECT \"B\xc3\xa4r \\\"x\\\"\")",
         true},
    };
    for (const Case& c : cases) {
        // Preset to the opposite of the expected flag, so the check below shows imap_search_key
        // wrote it.
        bool utf8 = !c.utf8;
        // Only words with 8-bit bytes gain quotes; an already quoted string passes with its
        // escapes.
        EXPECT_EQ(imap_search_key(c.key, utf8), c.sent) << c.key;
        EXPECT_EQ(utf8, c.utf8) << c.key;
    }
}
