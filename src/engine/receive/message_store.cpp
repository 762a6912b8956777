/*
 * Chooses the store the options ask for and supplies the two stages of its byte chain. LfLines
 * drops the CR of each CR LF, even when the pair is split across pieces. OutBlock gathers bytes
 * into 64 KiB writes and keeps the first failure.
 */
#include "engine/receive/message_store.h"

#include <cstring>

#include "engine/receive/maildir_store.h"
#include "engine/receive/mbox_store.h"

bool stores_messages(const OptionState& o) { return !o.maildir.empty() || !o.mboxrd.empty(); }

std::unique_ptr<MessageStore> make_message_store(const OptionState& o)
{
    // When both are given, the Maildir wins.
    if (!o.maildir.empty()) return std::unique_ptr<MessageStore>(new MaildirStore(o.maildir.c_str()));
    if (!o.mboxrd.empty()) return std::unique_ptr<MessageStore>(new MboxStore(o.mboxrd.c_str()));
    return nullptr;
}

void LfLines::put(const char* bytes, size_t length)
{
    if (!length) return;
    size_t from = 0;
    if (cr_) {
        cr_ = false;
        if (bytes[0] != '\n') out_("\r", 1);
    }
    for (;;) {
        const void* found = std::memchr(bytes + from, '\r', length - from);
        if (!found) {
            out_(bytes + from, length - from);
            return;
        }
        size_t at = static_cast<size_t>(static_cast<const char*>(found) - bytes);
        out_(bytes + from, at - from);
        if (at + 1 == length) {
            cr_ = true;
            return;
        }
        // A CR before LF goes; any other stays.
        from = bytes[at + 1] == '\n' ? at + 1 : at;
        if (from == at) {
            out_("\r", 1);
            from = at + 1;
        }
    }
}

void LfLines::finish()
{
    if (cr_) out_("\r", 1);
    cr_ = false;
}

void OutBlock::put(const char* bytes, size_t length)
{
    if (!length) return;
    empty_ = false;
    last_ = bytes[length - 1];
    while (length) {
        if (used_ == capacity && !flush()) return;
        size_t n = capacity - used_ < length ? capacity - used_ : length;
        std::memcpy(block_.get() + used_, bytes, n);
        used_ += n;
        bytes += n;
        length -= n;
    }
}

bool OutBlock::flush()
{
    // used_ is cleared even on failure, and failed_ sticks until reset, so put drops its remaining
    // bytes instead of looping.
    if (used_ && !failed_ && !write_(block_.get(), used_)) failed_ = true;
    used_ = 0;
    return !failed_;
}
