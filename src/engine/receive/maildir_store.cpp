/*
 * Delivers messages into a Maildir in two stages. Between message_begins and commit, a message's
 * bytes go through lines_ into block_ and from there into file_, a file under tmp with a unique
 * name. commit then queues that file with its final name, in new, or in cur when it has flags.
 * sync is due, by sync_due, after store_batch_messages messages or store_batch_bytes bytes; it
 * syncs every queued file, links each to its name and syncs the folders that took one, and only
 * then does the batch count as stored.
 */
#include "engine/receive/maildir_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/nocase.h"
#include "base/text_stream.h"

namespace {

struct FlagLetter {
    const char* flag;
    char letter;
};

// In the order of the letters.
constexpr FlagLetter flag_letters[] = {
    {"\\Draft", 'D'}, {"\\Flagged", 'F'}, {"\\Answered", 'R'}, {"\\Seen", 'S'}, {"\\Deleted", 'T'},
};

bool has_flag(const std::string& flags, const char* flag)
{
    size_t n = std::strlen(flag);
    for (size_t at = 0; at + n <= flags.size(); ++at) {
        // A flag matches only as a whole word bounded by the start, a space, '(' or ')', or the
        // end, in any case, so "\Seenx" is not \Seen.
        bool starts = at == 0 || flags[at - 1] == ' ' || flags[at - 1] == '(';
        bool ends = at + n == flags.size() || flags[at + n] == ' ' || flags[at + n] == ')';
        if (starts && ends && nocase_compare_n(flags.c_str() + at, flag, n) == 0) return true;
    }
    return false;
}

}  // namespace

std::string maildir_info(const std::string& flags)
{
    std::string letters;
    for (const FlagLetter& f : flag_letters)
        if (has_flag(flags, f.flag)) letters += f.letter;
    // "(\Seen \Flagged)" gives ":2,FS", with the letters in the table's order; with no known flag
    // the result is "" and the message goes to new.
    return letters.empty() ? letters : ":2," + letters;
}

std::string maildir_host(const std::string& host)
{
    std::string out;
    for (char c : host) {
        // '/' and ':' are written as octal escapes, so "a/b:c" gives "a\057b\072c".
        if (c == '/') out += "\\057";
        else if (c == ':') out += "\\072";
        else out += c;
    }
    return out;
}

// lines_ hands what it reads to block_, and block_ writes through whatever file_ is current, so
// the lambdas follow file_ when commit replaces it.
MaildirStore::MaildirStore(const char* folder)
    : folder_(folder), block_([this](const char* b, size_t n) { return file_->write(b, n); }),
      lines_([this](const char* b, size_t n) { block_.put(b, n); })
{
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

bool MaildirStore::ready()
{
    if (made_) return true;
    for (const char* sub : {"", "/tmp", "/new", "/cur"})
        if (!ensure_folder((folder_ + sub).c_str(), reason_)) return false;
    made_ = true;
    return true;
}

std::string MaildirStore::unique_name()
{
    DeliveryStamp stamp = delivery_stamp();
    if (host_.empty()) host_ = maildir_host(delivery_host());
    char head[96];
    // The count rises on every call, so two names taken by one process in the same microsecond
    // still differ.
    std::snprintf(head, sizeof head, "%lld.M%06ldP%ldQ%lu.", stamp.seconds, stamp.micros, stamp.pid, ++count_);
    return head + host_;
}

void MaildirStore::message_begins()
{
    file_->discard();
    block_.reset();
    lines_.reset();
    name_.clear();
    if (!ready()) return;
    // A name taken already (a clock set back) gets the next count.
    for (int tries = 0; tries < 100; ++tries) {
        name_ = unique_name();
        if (file_->create((folder_ + "/tmp/" + name_).c_str())) return;
        // Only a name that is already taken is retried, at most 100 times. Any other failure
        // leaves name_ empty, so message_bytes drops the bytes and commit fails with reason_.
        if (!file_->exists_already()) break;
    }
    reason_ = file_->reason();
    name_.clear();
}

void MaildirStore::message_bytes(const char* bytes, size_t length)
{
    if (!name_.empty()) lines_.put(bytes, length);
}

bool MaildirStore::commit(const ParsedMessage&, const std::string& flags, StoredMessage& where)
{
    bool ok = !name_.empty();
    if (ok) {
        lines_.finish();
        ok = block_.flush();
    }
    if (!ok) {
        std::string why = name_.empty() ? reason_ : file_->reason();
        abandon();
        return failed(why);
    }
    std::string info = maildir_info(flags);
    where.file = folder_ + (info.empty() ? "/new/" : "/cur/") + name_ + info;
    where.size = file_->size();
    pending_bytes_ += where.size;
    // The written file moves into the queue, and a fresh DeliveryFile takes its place for the next
    // message.
    pending_.push_back({std::move(file_), where.file});
    file_.reset(new DeliveryFile);
    name_.clear();
    return true;
}

bool MaildirStore::sync_due() const
{
    return pending_.size() >= store_batch_messages || pending_bytes_ >= store_batch_bytes;
}

// The data first, all of it (the first sync's journal commit carries much
// of the others'), then the names, then each folder that took one.
bool MaildirStore::sync()
{
    std::vector<Pending> batch;
    batch.swap(pending_);
    pending_bytes_ = 0;
    std::string why;
    for (Pending& p : batch)
        if (why.empty() && !p.file->sync()) why = p.file->reason();
    size_t linked = 0;
    bool into_new = false, into_cur = false;
    // Linking stops at the first failure, and linked then counts only the names made, which are
    // removed below.
    for (; why.empty() && linked < batch.size(); ++linked) {
        Pending& p = batch[linked];
        if (!p.file->link_to(p.target.c_str())) {
            why = p.file->reason();
            break;  // the name is another's: it stays
        }
        (p.target.compare(folder_.size(), 5, "/new/") == 0 ? into_new : into_cur) = true;
    }
    for (const char* sub : {"/new", "/cur"}) {
        // A folder is synced only when a name went into it and nothing has failed yet.
        if (!why.empty() || !(sub[1] == 'n' ? into_new : into_cur)) continue;
        std::string folder = folder_ + sub;
        if (!sync_folder(folder.c_str())) why = folder + ": fsync: " + std::strerror(errno);
    }
    if (why.empty()) return true;
    // None of the batch counts as stored: what was linked goes again, the
    // rest with its DeliveryFile.
    for (size_t i = 0; i < linked; ++i) remove_delivered(batch[i].target.c_str());
    return failed(why);
}

bool MaildirStore::failed(const std::string& why)
{
    error_stream << "Could not store the message in the Maildir '" << folder_.c_str() << "': " << why.c_str() << "\r\n";
    return false;
}

void MaildirStore::abandon()
{
    file_->discard();
    name_.clear();
}
