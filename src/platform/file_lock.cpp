/*
 * FileLock holds an exclusive flock on a file it opens and keeps; the lock lasts as long as that
 * descriptor, so release and the destructor end it by closing.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FileLock::~FileLock() { release(); }

void FileLock::release()
{
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
    fd_ = -1;
}

bool FileLock::take(const char* path, std::string& reason)
{
    release();
    fd_ = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        reason = std::strerror(errno);
        return false;
    }
    int r;
    // LOCK_NB makes flock return at once rather than wait; only EINTR leads to another try.
    while ((r = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (r == 0) return true;
    // EWOULDBLOCK means another open file holds the lock.
    reason = errno == EWOULDBLOCK ? "held" : std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
}
