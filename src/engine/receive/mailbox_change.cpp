/*
 * Carries out one MailboxChange on the selected mailbox. held first narrows the asked UIDs to
 * those the mailbox holds; then remove and restore set or clear \Deleted, move goes through
 * move(), and purge expunges whatever is marked deleted.
 */
#include "engine/receive/mailbox_change.h"

#include <unordered_set>

#include "imap/imap_client.h"

namespace {

// The asked-for UIDs that the selected mailbox holds (its sizes and UIDs
// were fetched when it was selected), in the order asked.
std::vector<uint32_t> held(ImapClient& imap, const std::vector<uint32_t>& asked)
{
    // UID 0, a UID the mailbox lacks and a repeated UID are all dropped, and the asked order is
    // kept.
    std::unordered_set<uint32_t> present;
    for (int n = 1; n <= imap.message_count; ++n) present.insert(static_cast<uint32_t>(imap.message_uid(n)));
    std::vector<uint32_t> uids;
    std::unordered_set<uint32_t> seen;
    for (uint32_t uid : asked)
        if (uid && present.count(uid) && seen.insert(uid).second) uids.push_back(uid);
    return uids;
}

ChangeOutcome move(ImapClient& imap, const std::vector<uint32_t>& uids, const std::string& target)
{
    ChangeOutcome out;
    out.messages = static_cast<int>(uids.size());
    // With no target the move fails but still reports how many messages it would take; with no
    // messages it succeeds without sending anything.
    if (target.empty()) {
        out.done = false;
        return out;
    }
    if (uids.empty()) return out;
    if (imap.offers("MOVE")) {
        out.done = imap.move_uids(uids, target.c_str()) > 0;
        out.moved_out = out.done;
        return out;
    }
    out.done = imap.copy_uids(uids, target.c_str()) > 0 && imap.store_deleted_uids(uids, true) > 0;
    // Without UIDPLUS the copies are made and the originals stay marked deleted, so done is true
    // while moved_out stays false.
    if (out.done && imap.offers("UIDPLUS")) out.moved_out = imap.expunge_uids(uids) > 0;
    return out;
}

}  // namespace

ChangeOutcome apply_mailbox_change(ImapClient& imap, const MailboxChange& change)
{
    using Kind = MailboxChange::Kind;
    ChangeOutcome out;
    switch (change.kind) {
    case Kind::nothing: break;
    case Kind::remove:
    case Kind::restore: {
        std::vector<uint32_t> uids = held(imap, change.uids);
        out.messages = static_cast<int>(uids.size());
        if (!uids.empty()) out.done = imap.store_deleted_uids(uids, change.kind == Kind::remove) > 0;
        break;
    }
    case Kind::move: out = move(imap, held(imap, change.uids), change.target); break;
    case Kind::purge: {
        std::vector<uint32_t> deleted;
        out.done = imap.deleted_uids(deleted) > 0 && imap.expunge() > 0;
        // A failed purge reports zero messages, even when the deleted UIDs were read.
        out.messages = out.done ? static_cast<int>(deleted.size()) : 0;
        break;
    }
    }
    return out;
}
