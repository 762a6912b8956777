/*
 * replace_file writes the new contents to a mkstemp file beside the target, copies the old file's
 * owner and mode, flushes it, renames it over the target, then syncs the folder so the new name
 * lasts. rename_over is a single rename that keeps the reason. create_private_file makes a new
 * 0600 file exclusively and removes it when the write or flush fails.
 */
#include "platform/file_replace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file a path stands for: a link's target, else the path itself.
std::string target_of(const char* path)
{
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        // realpath follows every link in the chain; when it fails, the link's own path is used and
        // the rename replaces the link.
        if (realpath(path, resolved)) return resolved;
    }
    return path;
}

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    // "a/b" gives "a", "/b" gives "/", and "b" gives ".".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero is counted as a full disk, so the loop ends with a reason.
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool replace_file(const char* path, const char* data, size_t length, std::string& reason)
{
    if (!path || !*path) {
        reason = "no file name";
        return false;
    }
    std::string target = target_of(path);
    // The temporary sits beside the target so the rename stays inside one file system; mkstemp
    // replaces the six X's.
    std::string temp = target + ".tmpXXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat old;
    if (stat(target.c_str(), &old) == 0) {
        // A failed fchown leaves the temporary owned by this process; the mode is still copied
        // below.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {}  // only the owner's own group, unless privileged
        fchmod(fd, old.st_mode & 07777);
    } else {
        // The umask can only be read by setting it, so it is set to zero and put straight back.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    int failure = 0;
    // errno is cleared so a failure that leaves it at zero is reported as EIO.
    errno = 0;
    if (!write_all(fd, data, length) || fsync(fd) != 0) failure = errno ? errno : EIO;
    // A close failure is recorded only when nothing failed before, so the first error is kept.
    if (close(fd) != 0 && !failure) failure = errno;
    if (!failure && std::rename(temp.c_str(), target.c_str()) != 0) failure = errno;
    if (failure) {
        reason = std::strerror(failure);
        // On any failure the temporary is removed and the target stays as it was.
        unlink(temp.c_str());
        return false;
    }
    // The new name itself is made to last.
    int dir = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY);
    // A folder that cannot be opened or synced does not fail the call, since the rename is already
    // done.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool rename_over(const char* from, const char* to, std::string& reason)
{
    if (std::rename(from, to) == 0) return true;
    reason = std::strerror(errno);
    return false;
}

bool create_private_file(const char* path, const char* data, size_t length, std::string& reason)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero return or an error ends the loop; a short count fails the check below.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool whole = done == length && fsync(fd) == 0;
    if (!whole) reason = std::strerror(errno);
    if (close(fd) != 0 && whole) {
        whole = false;
        reason = std::strerror(errno);
    }
    // O_EXCL means the file unlinked here was created by this call, never one that was there.
    if (!whole) unlink(path);
    return whole;
}
