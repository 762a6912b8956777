// A change a request makes to the selected IMAP mailbox in place of
// reading it: messages named by their UIDs deleted, undeleted or moved,
// the deleted ones expunged (purge), or nothing more (the folder change
// asked for is already made). The receive driver carries it out right
// after the mailbox is selected, and reads no message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ImapClient;

struct MailboxChange {
    enum class Kind { nothing, remove, restore, move, purge } kind = Kind::nothing;
    std::vector<uint32_t> uids;  // the messages (remove, restore, move)
    std::string target;          // the mailbox a move goes to
};

struct ChangeOutcome {
    bool done = true;       // the server made the change
    int messages = 0;       // how many messages it took (those the mailbox holds)
    bool moved_out = false; // moved messages left the mailbox (MOVE, or copy, delete and UID EXPUNGE)
};

// MOVE (RFC 6851) when the server offers it; else COPY, \Deleted and, when
// the server offers UIDPLUS, UID EXPUNGE of just those messages (without
// it they stay marked deleted). UIDs the mailbox does not hold are left out.
ChangeOutcome apply_mailbox_change(ImapClient& imap, const MailboxChange& change);
