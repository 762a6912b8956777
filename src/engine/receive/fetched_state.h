// "-new": what earlier runs fetched from one mailbox, so a run fetches only
// the messages it has not stored before and leaves them all on the server.
//
// A mailbox is keyed by the protocol, the account, the server (host and
// port) and, for IMAP, the folder; each key has one state file, named by a
// digest of the key, in a folder of our own (mode 0700):
//   $XDG_STATE_HOME/tavrin/<protocol>-<digest>.fetched   (else ~/.local/state/tavrin)
// The file is text: a header line that names the key and the mailbox's
// UIDVALIDITY (0 for POP3), then one line per message stored, its UIDL
// (POP3) or UID (IMAP):
//   tavrin-fetched 1 <uidvalidity> <protocol> <user> <host> <port> <mailbox>
//   <id>
// The key's fields are written with '%' and every byte outside '!'..'~'
// as %XX ('-' alone stands for an empty field); an id is 1 to 70 bytes of
// '!'..'~' (RFC 1939's bound). A file that is not of this form, or that
// names another key, is refused, never read as empty: that would fetch
// every message again without a word. A run holds "<file>.lock" (flock) from
// before it connects to its end, so two runs of one mailbox never overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/options/option_state.h"
#include "platform/file_lock.h"

struct FetchedKey {
    std::string protocol, user, host, port, mailbox;
};

// The longest id kept (UIDL, RFC 1939) and the longest header line read.
constexpr size_t max_fetched_id = 70;
constexpr size_t max_fetched_header = 16384;

// Whether id can be recorded: 1 to 70 bytes of '!'..'~'.
bool is_recordable_id(const std::string& id);

// The folder the state files of this run's options go in: beside the
// store the run delivers into, when it names one, else
// $XDG_STATE_HOME/tavrin, else $HOME/.local/state/tavrin; empty when
// neither variable is set.
std::string fetched_state_folder(const OptionState& o);
// The state folder that belongs to a store (a Maildir folder or an mbox
// file): a folder of our own beside it, ".<name>.tavrin-fetched".
std::string fetched_state_beside(const std::string& store_path);
// The state file of key in folder.
std::string fetched_state_path(const std::string& folder, const FetchedKey& key);

// The file's text for key, validity and the ids (in their order).
std::string format_fetched_state(const FetchedKey& key, uint32_t validity, const std::vector<std::string>& ids);
// Reads text as written for key: false with the reason when it is not a
// state file, belongs to another key or is damaged.
bool parse_fetched_state(const std::string& text, const FetchedKey& key, uint32_t& validity,
                         std::vector<std::string>& ids, std::string& why);

// One mailbox's state through a run: loaded before the server is asked,
// pruned to what the server lists, grown by each message stored, written
// at the end and every so often on the way.
class FetchedMessages {
public:
    // How many messages are stored between two writes of the file.
    static constexpr int save_every = 100;

    // Makes the folder, takes the mailbox's lock (held until the object
    // goes: another run of the same mailbox is refused meanwhile) and reads
    // the state file (none: a first run). False with the error line when
    // the folder, the lock or the file is refused.
    bool load(const FetchedKey& key, const std::string& folder, std::string& error);
    // The server's ids by message number (ids[0] is message 1; "" unknown)
    // and its UIDVALIDITY (0 for POP3). What the server no longer lists is
    // forgotten; a changed UIDVALIDITY forgets everything: true then, with
    // the old value in old_validity.
    bool listed(const std::vector<std::string>& ids, uint32_t validity, uint32_t& old_validity);
    bool fetched_before(const std::string& id) const { return !id.empty() && ids_.count(id) != 0; }
    // The message with id was stored; true when it is time to write.
    bool stored(const std::string& id);
    // Writes the file when something changed since it was read or last
    // written; false with the error line when it could not be written.
    bool save(std::string& error);
    const std::string& path() const { return path_; }

private:
    FetchedKey key_;
    std::string folder_, path_;
    FileLock lock_;
    uint32_t validity_ = 0;
    std::unordered_set<std::string> ids_;
    std::vector<std::string> listing_;  // the server's ids, in its order
    bool changed_ = false, listed_ = false;
    int unsaved_ = 0;
};
