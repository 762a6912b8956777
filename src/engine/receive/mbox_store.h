// Messages appended to an mbox file in the mboxrd form: a "From " line
// with the envelope sender (Return-Path, else From, else MAILER-DAEMON)
// and the time of delivery in UTC (asctime form), the message with every
// line that matches ^>*From  given one more '>', and a blank line. The
// message waits in a scratch file while it is fetched (its envelope is in
// its header); the mbox is locked (fcntl and FILE.lock) only to append it,
// whole or not at all, and synced before it counts as stored.
#pragma once

#include <string>

#include "engine/receive/message_store.h"
#include "platform/mailbox_file.h"

class MboxStore : public MessageStore {
public:
    // wait_ms: how long another writer's locks are waited for.
    explicit MboxStore(const char* path, long wait_ms = 20000);
    void message_begins() override;
    void message_bytes(const char* bytes, size_t length) override;
    bool commit(const ParsedMessage& message, const std::string& flags, StoredMessage& where) override;
    void abandon() override;

private:
    void quoted(const char* bytes, size_t length);
    void end_prefix();
    bool append(const std::string& from_line);

    std::string path_;
    long wait_ms_;
    bool open_ = false;
    long long size_ = 0;  // what the last append wrote
    ScratchFile scratch_;
    OutBlock block_;
    LfLines lines_;
    // The beginning of the current line while it may still be ">*From ".
    bool at_prefix_ = true;
    unsigned long quotes_ = 0;
    size_t matched_ = 0;
};

// The envelope sender of an mbox "From " line: the Return-Path's address,
// else From's, else MAILER-DAEMON; blanks in it become '_'.
std::string mbox_sender(const ParsedMessage& message);
