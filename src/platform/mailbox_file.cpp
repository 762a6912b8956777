/*
 * Appends whole messages to an mbox under two locks, and keeps a nameless scratch file. open takes
 * the dot-lock first, then the fcntl lock, both against one deadline, and records the file's
 * length as start_. write appends; commit syncs, or after any failure cuts the file back to
 * start_. fail keeps only the first reason, so later errors do not hide the cause. ScratchFile is
 * used as reset, write, rewind, then read.
 */
#include "platform/mailbox_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/environment.h"
#include "platform/write_fully.h"

namespace {

// Pause between tries for either lock while another writer holds it.
constexpr long poll_ms = 50;

}  // namespace

bool MailboxAppend::fail(const char* what)
{
    // Only the first failure's reason is kept. errno must still hold the failing call's error when
    // this runs.
    if (!failed_) reason_ = path_ + ": " + what + ": " + std::strerror(errno);
    failed_ = true;
    return false;
}

bool MailboxAppend::dot_lock(long long deadline_ms)
{
    for (;;) {
        // Creating the file is the lock: while another process has it, the create fails with
        // EEXIST.
        int fd = ::open(lock_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            dot_locked_ = true;
            return true;
        }
        if (errno != EEXIST) return fail("cannot make the lock file");
        struct stat st;
        // A lock file last changed more than stale_lock_seconds ago (301 s at 300) is removed, and
        // the create is tried again at once without waiting. If lstat fails, the loop waits and
        // tries again.
        if (::lstat(lock_path_.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime > stale_lock_seconds) {
            ::unlink(lock_path_.c_str());
            continue;
        }
        if (monotonic_ms() >= deadline_ms) {
            // Set directly rather than through fail, because errno says nothing about a busy lock.
            reason_ = lock_path_ + ": another program holds the mailbox locked";
            failed_ = true;
            return false;
        }
        sleep_ms(poll_ms);
    }
}

bool MailboxAppend::file_lock(long long deadline_ms)
{
    for (;;) {
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // F_SETLK does not block; this loop does the waiting so the deadline holds. The zeroed
        // l_len locks from offset 0 to the end, however far the file grows.
        if (::fcntl(fd_, F_SETLK, &lock) == 0) return true;
        // An interrupted call counts as busy and is tried again.
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) return fail("cannot lock");
        if (monotonic_ms() >= deadline_ms) {
            reason_ = path_ + ": another program holds the mailbox locked";
            failed_ = true;
            return false;
        }
        sleep_ms(poll_ms);
    }
}

bool MailboxAppend::open(const char* path, long wait_ms)
{
    close();
    path_ = path;
    lock_path_ = path_ + ".lock";
    reason_.clear();
    failed_ = false;
    appended_ = 0;
    // Both locks share this deadline, so wait_ms bounds the whole open. With wait_ms 2000 and a
    // dot-lock that takes 1500 ms, the fcntl lock gets 500 ms.
    long long deadline = monotonic_ms() + wait_ms;
    // With O_APPEND every write lands at the current end. Mode 0600 applies only when the file is
    // created here.
    fd_ = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return fail("cannot open");
    // On failure, close releases what was taken; the lock file is removed only if this object made
    // it.
    if (!dot_lock(deadline) || !file_lock(deadline)) {
        close();
        return false;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        fail("cannot read its size");
        close();
        return false;
    }
    // The length is read only once both locks are held, so a writer that also takes them cannot
    // change it before the append.
    start_ = st.st_size;
    return true;
}

bool MailboxAppend::write(const char* data, size_t length)
{
    // After a failure, writes are refused until the next open, because only open clears failed_.
    if (fd_ < 0 || failed_) return false;
    int error = write_fully(fd_, data, length, appended_);
    if (!error) return true;
    errno = error;
    return fail("write");
}

void MailboxAppend::cut_back()
{
    if (fd_ < 0) return;
    // The file is synced only after a successful cut. Neither result is reported.
    if (::ftruncate(fd_, start_) == 0) ::fsync(fd_);
    appended_ = 0;
}

bool MailboxAppend::commit()
{
    if (fd_ < 0) return false;
    // The sync is tried only when nothing failed. A failed sync also leads to the cut back.
    if (!failed_ && ::fsync(fd_) != 0) fail("fsync");
    if (failed_) cut_back();
    return !failed_;
}

void MailboxAppend::close()
{
    if (fd_ >= 0) {
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = F_UNLCK;
        lock.l_whence = SEEK_SET;
        ::fcntl(fd_, F_SETLK, &lock);
        ::close(fd_);
        fd_ = -1;
    }
    // A lock file made by another writer is left alone.
    if (dot_locked_) ::unlink(lock_path_.c_str());
    dot_locked_ = false;
}

ScratchFile::~ScratchFile()
{
    if (fd_ >= 0) ::close(fd_);
}

bool ScratchFile::reset()
{
    failed_ = false;
    if (fd_ < 0) {
        const char* dir = get_env("TMPDIR");
        std::string folder = dir && *dir ? dir : "/tmp";
        // O_TMPFILE makes a file with no name. Where the system refuses it, mkstemp makes a named
        // file, and that name is removed at once, leaving only the descriptor.
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::string name = folder + "/tavrin-mbox-XXXXXX";
            fd_ = ::mkstemp(&name[0]);
            if (fd_ >= 0) ::unlink(name.c_str());
        }
    }
    // Later resets reuse the same file: it is cut to 0 bytes and read from the start again.
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) failed_ = true;
    return !failed_;
}

bool ScratchFile::write(const char* data, size_t length)
{
    long long written = 0;
    // A failure sticks until reset.
    if (fd_ < 0 || failed_ || write_fully(fd_, data, length, written) != 0) failed_ = true;
    return !failed_;
}

bool ScratchFile::rewind() { return fd_ >= 0 && !failed_ && ::lseek(fd_, 0, SEEK_SET) == 0; }

long ScratchFile::read(char* out, size_t capacity)
{
    for (;;) {
        ssize_t n = ::read(fd_, out, capacity);
        if (n >= 0) return static_cast<long>(n);
        // Interrupted reads are retried; any other error gives -1.
        if (errno != EINTR) return -1;
    }
}

std::string asctime_utc(long long seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm;
    char text[64] = "";
    // If the time cannot be converted, the result is empty. %e pads a day below 10 with a space,
    // as in "Dec  4".
    if (::gmtime_r(&t, &tm)) std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);
    return text;
}

long long now_seconds() { return static_cast<long long>(std::time(nullptr)); }
