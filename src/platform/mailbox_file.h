// An mbox file appended to as mail readers expect: held by an fcntl lock
// and a dot-lock ("FILE.lock", made with O_EXCL; one older than
// stale_lock_seconds is taken for a crashed writer's and removed), a
// message appended whole or not at all (a failed append is cut back to the
// file's former length) and synced before it counts. Also the scratch
// file a message waits in until its envelope is known.
#pragma once

#include <cstddef>
#include <string>

class MailboxAppend {
public:
    static constexpr int stale_lock_seconds = 300;

    MailboxAppend() = default;
    ~MailboxAppend() { close(); }
    MailboxAppend(const MailboxAppend&) = delete;
    MailboxAppend& operator=(const MailboxAppend&) = delete;

    // Opens path for appending (made 0600 when missing) and takes both
    // locks, waiting up to wait_ms for another writer; false with the
    // reason when the file cannot be had in that time.
    bool open(const char* path, long wait_ms);
    bool write(const char* data, size_t length);
    // Syncs what was appended; true once it is on the disk. Otherwise the
    // file is cut back to its length before the append.
    bool commit();
    // Cuts the file back to its length before the append.
    void cut_back();
    // Releases both locks and closes the file.
    void close();
    const std::string& reason() const { return reason_; }
    long long appended() const { return appended_; }

private:
    bool fail(const char* what);
    bool dot_lock(long long deadline_ms);
    bool file_lock(long long deadline_ms);

    int fd_ = -1;
    std::string path_, lock_path_, reason_;
    bool dot_locked_ = false, failed_ = false;
    long long start_ = 0, appended_ = 0;
};

// A file with no name in TMPDIR: written, then read back from its start.
class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Empties the file (making it at the first use); false when it cannot
    // be had.
    bool reset();
    bool write(const char* data, size_t length);
    // Back to the start for reading; false when a write had failed.
    bool rewind();
    // Up to capacity bytes: the count, 0 at the end, -1 on failure.
    long read(char* out, size_t capacity);
    bool failed() const { return failed_; }

private:
    int fd_ = -1;
    bool failed_ = false;
};

// seconds since 1970 as the "From " line of an mbox gives the time, in
// UTC: "Mon Dec 14 01:37:50 2026".
std::string asctime_utc(long long seconds);
// The current time in seconds since 1970.
long long now_seconds();
