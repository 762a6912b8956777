// Messages delivered into a Maildir: each written whole under a name no
// other delivery takes (seconds.M<micro>P<pid>Q<count>.<host>) in tmp/
// and kept pending; a sync (every store_batch_messages or
// store_batch_bytes at most, and whenever the driver asks) syncs the
// pending files' data, links each into new/ (into cur/ with ":2,<flags>"
// when the IMAP message carries flags) and syncs those folders once. The
// folder and its tmp, new and cur are made (0700) when missing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/receive/message_store.h"
#include "platform/delivery_file.h"

class MaildirStore : public MessageStore {
public:
    explicit MaildirStore(const char* folder);
    void message_begins() override;
    void message_bytes(const char* bytes, size_t length) override;
    bool commit(const ParsedMessage& message, const std::string& flags, StoredMessage& where) override;
    void abandon() override;
    bool pending() const override { return !pending_.empty(); }
    bool sync_due() const override;
    bool sync() override;

private:
    bool ready();
    std::string unique_name();
    bool failed(const std::string& why);

    // A message written in tmp/, and the name it is to have.
    struct Pending {
        std::unique_ptr<DeliveryFile> file;
        std::string target;
    };

    std::string folder_, reason_;
    std::string host_;  // the host name as the names hold it
    bool made_ = false;
    unsigned long count_ = 0;
    std::string name_;
    std::unique_ptr<DeliveryFile> file_{new DeliveryFile};
    std::vector<Pending> pending_;
    long long pending_bytes_ = 0;
    OutBlock block_;
    LfLines lines_;
};

// The Maildir info of IMAP flags: ":2," and the letters of \Draft D,
// \Flagged F, \Answered R, \Seen S, \Deleted T in that (ASCII) order;
// empty when none of them is set.
std::string maildir_info(const std::string& flags);
// A host name as a Maildir name holds it: "/" as "\057", ":" as "\072".
std::string maildir_host(const std::string& host);
