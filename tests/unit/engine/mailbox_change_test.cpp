// The changes the web mail makes to a selected IMAP mailbox by UID, against
// a scripted server that offers MOVE, UIDPLUS or neither: which commands
// go out (a Dovecot offers both, so only a scripted server shows the other
// routes' commands), and that UIDs the mailbox does not hold are left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/imap_peer.h"
#include "engine/receive/mailbox_change.h"
#include "imap/imap_client.h"

namespace {

using Session = ImapPeer::Session;

// Four messages, UIDs 11 to 14; every message command is answered OK (the
// purge's search finds 12 and 14).
ImapPeer::Answer mailbox(const std::string& caps)
{
    return [caps](Session& s) -> std::string {
        if (s.is("CAPABILITY")) return "* CAPABILITY " + caps + "\r\n" + s.ok();
        if (s.is("SELECT")) return "* 4 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n" + s.ok("[READ-WRITE] done");
        if (s.is("FETCH 1:")) {
            std::string out;
            for (int i = 1; i <= 4; ++i)
                out += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(10 + i) + " RFC822.SIZE 10)\r\n";
            return out + s.ok();
        }
        if (s.is("UID SEARCH DELETED")) return "* SEARCH 12 14\r\n" + s.ok();
        return s.standard();
    };
}

struct ChangeRun {
    ChangeOutcome outcome;
    std::vector<std::string> commands;  // after the SELECT and the sizes
};

ChangeRun change(const std::string& caps, const MailboxChange& c)
{
    ImapPeer peer(mailbox(caps));
    ImapClient imap;
    imap.timeout = 10;
    ChangeRun run;
    EXPECT_GT(imap.open_connection("127.0.0.1", peer.port().c_str(), nullptr, 0), 0);
    EXPECT_GT(imap.login("u", "p"), 0);
    EXPECT_GT(imap.select_mailbox("INBOX", 0), 0);
    EXPECT_GT(imap.fetch_sizes(1, 0), 0);
    run.outcome = apply_mailbox_change(imap, c);
    imap.disconnect();
    peer.join();
    bool after = false;
    for (const std::string& line : peer.lines()) {
        std::string command = line.substr(line.find(' ') + 1);
        if (after && command != "LOGOUT") run.commands.push_back(command);
        after = after || command.rfind("FETCH 1:", 0) == 0;
    }
    return run;
}

using Kind = MailboxChange::Kind;

}  // namespace

TEST(MailboxChange, MovesByMoveOrByCopyDeleteAndExpungeOfJustThoseMessages)
{
    const struct {
        const char* caps;
        std::vector<std::string> commands;
        bool moved_out;
    } cases[] = {
        {"IMAP4rev1 MOVE UIDPLUS", {"UID MOVE 11,13:14 \"Archive\""}, true},
        {"IMAP4rev1 UIDPLUS",
         {"UID COPY 11,13:14 \"Archive\"", "UID STORE 11,13:14 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 11,13:14"},
         true},
        // Without UIDPLUS an EXPUNGE would take other deleted messages too:
        // the moved ones stay marked.
        {"IMAP4rev1", {"UID COPY 11,13:14 \"Archive\"", "UID STORE 11,13:14 +FLAGS.SILENT (\\Deleted)"}, false},
    };
    for (const auto& c : cases) {
        // 99 is not in the mailbox; 13 comes twice.
        ChangeRun run = change(c.caps, MailboxChange{Kind::move, {14, 11, 99, 13, 13}, "Archive"});
        EXPECT_EQ(run.commands, c.commands) << c.caps;
        EXPECT_TRUE(run.outcome.done) << c.caps;
        EXPECT_EQ(run.outcome.messages, 3) << c.caps;
        EXPECT_EQ(run.outcome.moved_out, c.moved_out) << c.caps;
    }
}

TEST(MailboxChange, DeletesUndeletesAndPurges)
{
    const struct {
        MailboxChange change;
        std::vector<std::string> commands;
        int messages;
    } cases[] = {
        {{Kind::remove, {12}, ""}, {"UID STORE 12 +FLAGS.SILENT (\\Deleted)"}, 1},
        {{Kind::restore, {12, 11}, ""}, {"UID STORE 11:12 -FLAGS.SILENT (\\Deleted)"}, 2},
        {{Kind::remove, {77}, ""}, {}, 0},
        {{Kind::move, {11}, ""}, {}, 1},
        {{Kind::purge, {}, ""}, {"UID SEARCH DELETED", "EXPUNGE"}, 2},
        {{Kind::nothing, {11}, ""}, {}, 0},
    };
    for (const auto& c : cases) {
        ChangeRun run = change("IMAP4rev1 MOVE UIDPLUS", c.change);
        EXPECT_EQ(run.commands, c.commands) << static_cast<int>(c.change.kind);
        EXPECT_EQ(run.outcome.messages, c.messages) << static_cast<int>(c.change.kind);
        // A move without a target is refused before anything is sent.
        EXPECT_EQ(run.outcome.done, !(c.change.kind == Kind::move)) << static_cast<int>(c.change.kind);
    }
}
