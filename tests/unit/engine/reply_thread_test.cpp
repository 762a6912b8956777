// What a web-mail reply takes from the message it answers: its subject,
// the line over the quote, and its place in the thread; and which folder
// keeps the copies of sent mail.
#include <gtest/gtest.h>

#include <string>

#include "base/lists.h"
#include "engine/webmail/reply_thread.h"
#include "engine/webmail/sent_copy.h"
#include "imap/imap_client.h"

TEST(ReplyThread, SubjectGetsOneRe)
{
    const struct {
        const char* subject;
        const char* reply;
    } cases[] = {
        {"Lunch", "Re: Lunch"},
        {"Re: Lunch", "Re: Lunch"},
        {"RE: Lunch", "RE: Lunch"},
        {"  re:Lunch", "re:Lunch"},
        {"Regarding lunch", "Re: Regarding lunch"},
        {"", "Re: "},
    };
    for (const auto& c : cases) EXPECT_EQ(reply_subject(c.subject), c.reply) << c.subject;
}

TEST(ReplyThread, QuoteHeaderNamesTheSender)
{
    const char* date = "Mon, 14 Dec 2026 03:00:00 +0000";
    EXPECT_EQ(quote_header(date, "\"Ann Smith\" <ann@test.example>"),
              "On Mon, 14 Dec 2026 03:00:00 +0000, Ann Smith wrote:");
    EXPECT_EQ(quote_header(date, "ann@test.example (Ann)"), "On Mon, 14 Dec 2026 03:00:00 +0000, Ann wrote:");
    EXPECT_EQ(quote_header(date, "<ann@test.example>"), "On Mon, 14 Dec 2026 03:00:00 +0000, ann@test.example wrote:");
    EXPECT_EQ(quote_header("", "ann@test.example"), "On an unknown date, ann@test.example wrote:");
}

TEST(ReplyThread, ReferencesEndWithTheAnsweredMessage)
{
    ReplyThread t = reply_thread(" <c@x>\r\n", "<a@x>\r\n <b@x>", "<b@x>");
    EXPECT_EQ(t.in_reply_to, "<c@x>");
    EXPECT_EQ(t.references, "<a@x> <b@x> <c@x>");
    // Without References, a single parent in In-Reply-To starts them.
    EXPECT_EQ(reply_thread("<c@x>", "", "<b@x>").references, "<b@x> <c@x>");
    EXPECT_EQ(reply_thread("<c@x>", "", "<a@x> <b@x>").references, "<c@x>");
    // No Message-ID: nothing to thread under.
    t = reply_thread("", "<a@x>", "");
    EXPECT_EQ(t.in_reply_to, "");
    EXPECT_EQ(t.references, "");
}

TEST(ReplyThread, OnlyMessageIdsPassAndLongThreadsKeepStartAndEnd)
{
    // What a posted field could smuggle into the header is left out.
    EXPECT_EQ(message_ids("<a@x>\r\nBcc: eve@evil.example <b@x>"), "<a@x> <b@x>");
    EXPECT_EQ(message_ids("<a b@x> <c\x01@x> <> <<d@x>"), "<d@x>");
    EXPECT_EQ(message_ids("no ids here"), "");
    std::string many;
    for (int i = 1; i <= 30; ++i) many += "<m" + std::to_string(i) + "@x> ";
    std::string kept = message_ids(many, 4);
    EXPECT_EQ(kept, "<m1@x> <m28@x> <m29@x> <m30@x>");
}

TEST(SentCopy, TheMarkedFolderElseOneNamedSent)
{
    List<string> names;
    for (const char* name : {"INBOX", "Drafts", "sent", "Sent Items"}) names.add(string(name));
    EXPECT_EQ(sent_folder("Sent Items", names), "Sent Items");
    EXPECT_EQ(sent_folder("", names), "sent");
    List<string> none;
    none.add(string("INBOX"));
    EXPECT_EQ(sent_folder("", none), "");
}

TEST(SentCopy, TheListingNamesTheMailboxMarkedSent)
{
    ImapClient imap;
    imap.untagged("* LIST (\\HasNoChildren) \".\" INBOX\r\n");
    imap.untagged("* LIST (\\HasNoChildren \\Noselect \\Sent) \".\" Old\r\n");
    imap.untagged("* LIST (\\HasNoChildren \\sent) \".\" \"Sent Items\"\r\n");
    imap.untagged("* LIST (\\Sent) \".\" Later\r\n");
    EXPECT_EQ(std::string(imap.sent_mailbox.c_str()), "Sent Items");
}
