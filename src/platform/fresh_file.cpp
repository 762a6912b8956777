/*
 * FreshFile creates an exclusive, randomly named temporary in the target's folder and takes writes
 * until the first one fails. A commit closes it and renames it onto the path, and commit_synced
 * also syncs the file before the rename and the folder after. A file not committed is removed by
 * discard, and a failed commit removes it too, so the temporary is not left behind.
 */
#include "platform/fresh_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os_random.h"

FreshFile::FreshFile(const char* path, mode_t mode) : path_(path)
{
    // The new file is made in the same folder under a short name of its
    // own (the final name may already be as long as a name can be). A few
    // names are tried: one taken by chance is never opened.
    size_t slash = path_.rfind('/');
    // The folder keeps its trailing slash: "a/b" gives "a/", and a bare name gives "", which puts
    // the temporary in the current folder.
    std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    for (int tries = 0; tries < 8 && fd_ < 0; ++tries) {
        std::string suffix = random_hex(8);
        // An empty suffix means no random name was had, and creation stops with fd_ still -1.
        if (suffix.empty()) break;
        temp_ = folder + ".tavrin-new-" + suffix;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only EEXIST, a name taken by chance, leads to another try, up to eight names in all.
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) reason_ = std::strerror(errno);
}

FreshFile::~FreshFile() { discard(); }

void FreshFile::discard()
{
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
}

bool FreshFile::write(const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (fd_ >= 0 && !failed_ && length > 0) {
        ssize_t n = ::write(fd_, p, length);
        if (n > 0) {
            p += n;
            length -= static_cast<size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            failed_ = true;
            // A write of zero bytes also counts as a failure, so the loop cannot spin.
            reason_ = n < 0 ? std::strerror(errno) : "nothing could be written";
        }
    }
    return fd_ >= 0 && !failed_;
}

bool FreshFile::commit() { return put_in_place(false); }

bool FreshFile::commit_synced() { return put_in_place(true); }

bool FreshFile::put_in_place(bool synced)
{
    // A file that never opened or whose write failed is removed, and no rename happens.
    if (fd_ < 0 || failed_) {
        discard();
        return false;
    }
    int fd = fd_;
    // fd_ is cleared first so discard, run by the destructor, does not close the descriptor again.
    fd_ = -1;
    bool ok = !synced || ::fsync(fd) == 0;
    // The close runs even when fsync failed, and ok keeps both results.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp_.c_str(), path_.c_str()) == 0;
    if (!ok) {
        reason_ = std::strerror(errno);
        ::unlink(temp_.c_str());
        return false;
    }
    if (!synced) return true;
    size_t slash = path_.rfind('/');
    // "a/b" gives "a", "/b" gives "/", and "b" gives ".".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // When only the folder sync fails, the new file is already in place, but commit_synced still
    // returns false with the reason.
    if (dir < 0 || ::fsync(dir) != 0) {
        reason_ = std::string("the folder could not be synced: ") + std::strerror(errno);
        ok = false;
    }
    if (dir >= 0) ::close(dir);
    return ok;
}
