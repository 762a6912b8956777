// Where a fetched message is kept whole for a mail client: a Maildir
// ("-maildir:") or an mbox file ("-mboxrd:"). The receive driver hands the
// store to the reader, which passes it the message's bytes as they come
// (retrieve/message_copy.h); once the message was fetched in full the
// driver commits it. A store may keep what it committed pending and make
// it durable in one sync for many messages (a Maildir does): only a
// message committed and then synced counts as stored (it may then be
// deleted on the server, or recorded for "-new"). Line ends are LF, the
// local convention for both.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "engine/options/option_state.h"
#include "retrieve/message_copy.h"
#include "retrieve/parsed_message.h"

// Where a committed message went.
struct StoredMessage {
    std::string file;     // its Maildir file, or the mbox file
    long long size = 0;   // the bytes written for it
};

class MessageStore : public MessageCopy {
public:
    // The message fetched in full is written: true with where it goes
    // (its final name), durable at once or pending until the next sync;
    // false, with the reason on the error stream, when it is not stored.
    // flags: the IMAP flags the message carries ("\Seen \Answered"), or
    // empty when the source has none.
    virtual bool commit(const ParsedMessage& message, const std::string& flags, StoredMessage& where) = 0;
    // The fetch failed or the message is not to be kept: nothing of it stays.
    virtual void abandon() = 0;
    // Whether messages committed wait for a sync.
    virtual bool pending() const { return false; }
    // Whether enough is pending that it should be synced now.
    virtual bool sync_due() const { return false; }
    // Every pending message made durable under the name its commit gave:
    // true; false, with the reason on the error stream, when none of them
    // is stored (what was written of them is removed).
    virtual bool sync() { return true; }
};

// How much a store keeps pending at most: messages, and bytes.
constexpr size_t store_batch_messages = 64;
constexpr long long store_batch_bytes = 32LL * 1024 * 1024;

// The store the options ask for, or null.
std::unique_ptr<MessageStore> make_message_store(const OptionState& o);
bool stores_messages(const OptionState& o);

// CR LF made LF piece by piece: spans of the input go to out as they are,
// a CR at the end of a piece waits for the next one's first byte.
class LfLines {
public:
    using Out = std::function<void(const char*, size_t)>;
    explicit LfLines(Out out) : out_(std::move(out)) {}
    void reset() { cr_ = false; }
    void put(const char* bytes, size_t length);
    // The CR the last piece ended with.
    void finish();

private:
    Out out_;
    bool cr_ = false;
};

// Small writes gathered into block-sized ones for write.
class OutBlock {
public:
    using Write = std::function<bool(const char*, size_t)>;
    explicit OutBlock(Write write) : write_(std::move(write)), block_(new char[capacity]) {}
    void reset()
    {
        used_ = 0;
        failed_ = false;
        last_ = '\n';
        empty_ = true;
    }
    void put(const char* bytes, size_t length);
    // False when a write failed.
    bool flush();
    // The last byte put ('\n' before any), and whether any was.
    char last() const { return last_; }
    bool empty() const { return empty_; }

private:
    static constexpr size_t capacity = 64 * 1024;
    Write write_;
    std::unique_ptr<char[]> block_;
    size_t used_ = 0;
    bool failed_ = false, empty_ = true;
    char last_ = '\n';
};
