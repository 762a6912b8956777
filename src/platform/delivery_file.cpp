/*
 * Makes the folders and files a mail delivery writes into. ensure_folder builds a path's missing
 * folders from the top down. A DeliveryFile is created exclusively under one name, written, synced
 * and then linked under its final name; link_to removes the first name whether the link worked or
 * not. The first failure's reason is kept, and write and sync then refuse to act, so a caller can
 * check once at the end. delivery_stamp and delivery_host give the time, process id and host name
 * a delivery's name is built from.
 */
#include "platform/delivery_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/sockets.h"
#include "platform/write_fully.h"

bool ensure_folder(const char* path, std::string& reason)
{
    // The folders above it that are missing first, from the top down.
    std::string p(path);
    // The search starts at index 1 so a leading slash gives no empty folder name: for "/a/b/c" the
    // prefixes tried are "/a" and "/a/b", and path itself is made after the loop.
    for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1)) {
        std::string above = p.substr(0, at);
        struct stat st;
        // EEXIST is accepted because another process may make the same folder between the stat and
        // the mkdir.
        if (::stat(above.c_str(), &st) != 0 && ::mkdir(above.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = above + ": " + std::strerror(errno);
            return false;
        }
    }
    if (::mkdir(path, 0700) != 0 && errno != EEXIST) {
        reason = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // A plain file already at path also gives EEXIST from mkdir, so only this stat tells a folder
    // from anything else.
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
    reason = std::string(path) + ": it is not a folder";
    return false;
}

bool DeliveryFile::create(const char* path)
{
    // A file this object still holds open is closed and removed first, and all state is reset so
    // an earlier file's failure is not carried over.
    discard();
    path_ = path;
    failed_ = exists_ = false;
    size_ = 0;
    reason_.clear();
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    // EEXIST means a file of that name is already there (O_EXCL); the caller can tell this from
    // other failures through exists_already and pick another name.
    exists_ = errno == EEXIST;
    reason_ = path_ + ": " + std::strerror(errno);
    return false;
}

bool DeliveryFile::fail(const char* what)
{
    // Only the first failure writes the reason, so a later sync or close failure does not hide the
    // error that started it.
    if (!failed_) reason_ = path_ + ": " + what + ": " + std::strerror(errno);
    failed_ = true;
    return false;
}

bool DeliveryFile::write(const char* data, size_t length)
{
    if (fd_ < 0 || failed_) return false;
    int error = write_fully(fd_, data, length, size_);
    if (!error) return true;
    // The error returned by write_fully is put in errno so fail can report it.
    errno = error;
    return fail("write");
}

bool sync_folder(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool DeliveryFile::sync()
{
    if (fd_ < 0 || failed_) return false;
    // fdatasync puts the data and what is needed to read it back on the disk, without necessarily
    // every metadata field such as times.
    return ::fdatasync(fd_) == 0 || fail("fsync");
}

bool DeliveryFile::link_to(const char* target)
{
    if (fd_ < 0 || failed_) return false;
    int fd = fd_;
    // fd_ is cleared before the close so discard, run later by the destructor, does not close the
    // descriptor a second time.
    fd_ = -1;
    if (::close(fd) != 0) {
        fail("close");
        ::unlink(path_.c_str());
        return false;
    }
    // A link never replaces a file that is there; a file system without
    // links takes a rename after a look.
    struct stat st;
    bool linked = ::link(path_.c_str(), target) == 0;
    // The rename is tried only when link failed for a reason other than EEXIST and lstat finds
    // nothing at target, since a rename would replace a delivery that is there.
    if (!linked && errno != EEXIST && ::lstat(target, &st) != 0) linked = std::rename(path_.c_str(), target) == 0;
    // errno is that of the link, or of the rename when one was tried.
    if (!linked) reason_ = std::string(target) + ": " + std::strerror(errno);
    ::unlink(path_.c_str());
    return linked;
}

void remove_delivered(const char* path) { ::unlink(path); }

void DeliveryFile::discard()
{
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
}

DeliveryStamp delivery_stamp()
{
    DeliveryStamp stamp;
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    stamp.seconds = tv.tv_sec;
    stamp.micros = static_cast<long>(tv.tv_usec);
    stamp.pid = static_cast<long>(::getpid());
    return stamp;
}

std::string delivery_host()
{
    char name[256];
    // An empty name is treated like a failed lookup.
    return read_host_name(name, sizeof name) && name[0] ? name : "localhost";
}
