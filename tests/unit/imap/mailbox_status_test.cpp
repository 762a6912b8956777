/*
 * Feeds raw "* STATUS" lines to ImapClient::untagged and reads them back with mailbox_status by
 * UTF-8 name, checking the counts, the optional size, the lines refused, and the cap on mailboxes
 * kept.
 */
#include <gtest/gtest.h>

#include <string>

#include "imap/imap_client.h"

// "* STATUS" answers, as STATUS or LIST-STATUS bring them: kept by the
// name in UTF-8; what is not a count leaves the count out.
TEST(MailboxStatus, AnswersAreKeptByTheirNamesInUtf8)
{
    ImapClient imap;
    // The size exceeds 32 bits and is kept whole in a 64-bit field.
    imap.untagged("* STATUS INBOX (MESSAGES 2000 UNSEEN 1800 SIZE 6442450944)\r\n");
    imap.untagged("* STATUS \"&AMQ-rger\" (UNSEEN 3 MESSAGES 7)\r\n");
    // A word, a value one past the 32-bit range and a negative size are each left out, giving zero
    // counts and no size.
    imap.untagged("* STATUS Odd (MESSAGES x UNSEEN 4294967296 SIZE -1)\r\n");
    // Without a parenthesised list the line is not kept at all.
    imap.untagged("* STATUS Broken MESSAGES 1\r\n");
    const struct {
        const char* name;
        bool found;
        uint32_t messages, unseen;
        bool has_size;
        uint64_t size;
    } cases[] = {
        {"INBOX", true, 2000, 1800, true, 6442450944ull},
        {"\xC3\x84rger", true, 7, 3, false, 0},
        {"Odd", true, 0, 0, false, 0},
        {"Broken", false, 0, 0, false, 0},
        {"Missing", false, 0, 0, false, 0},
    };
    for (const auto& c : cases) {
        MailboxStatus s;
        ASSERT_EQ(imap.mailbox_status(string(c.name), s), c.found) << c.name;
        if (!c.found) continue;
        EXPECT_EQ(s.messages, c.messages) << c.name;
        EXPECT_EQ(s.unseen, c.unseen) << c.name;
        EXPECT_EQ(s.has_size, c.has_size) << c.name;
        EXPECT_EQ(s.size, c.size) << c.name;
    }
}

TEST(MailboxStatus, AtMostSoManyMailboxesAreKept)
{
    ImapClient imap;
    // max_statuses + 1 lines: the last one is refused.
    for (size_t i = 0; i <= ImapClient::max_statuses; ++i)
        imap.untagged("* STATUS box" + std::to_string(i) + " (MESSAGES 1 UNSEEN 1)\r\n");
    MailboxStatus s;
    EXPECT_TRUE(imap.mailbox_status(string("box0"), s));
    EXPECT_FALSE(imap.mailbox_status(string(("box" + std::to_string(ImapClient::max_statuses)).c_str()), s));
    // One already kept is brought up to date.
    imap.untagged("* STATUS box0 (MESSAGES 5 UNSEEN 2)\r\n");
    ASSERT_TRUE(imap.mailbox_status(string("box0"), s));
    EXPECT_EQ(s.messages, 5u);
}
