/*
 * Reads and writes small files private to this user. A write counts only when both FreshFile's
 * write and its commit succeed. Reading opens without following a link, then checks the opened
 * descriptor with fstat, so the file checked is the file read. Any refusal clears data and gives a
 * reason.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fresh_file.h"

bool write_private_file(const char* path, const std::string& data)
{
    FreshFile file(path, 0600);
    return file.write(data.data(), data.size()) && file.commit();
}

bool read_private_file(const char* path, size_t max_bytes, std::string& data)
{
    std::string reason;
    // Missing and refused both give false here; the reason is dropped.
    return read_private_file(path, max_bytes, data, reason) == PrivateRead::read;
}

PrivateRead read_private_file(const char* path, size_t max_bytes, std::string& data, std::string& reason)
{
    data.clear();
    reason.clear();
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return PrivateRead::missing;
        // With O_NOFOLLOW, a final link fails the open with ELOOP.
        reason = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return PrivateRead::refused;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) reason = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) reason = "it is not a plain file";
    else if (st.st_mode & 077) reason = "group or others may read or write it";
    else if (st.st_size < 0 || static_cast<size_t>(st.st_size) > max_bytes)
        reason = "it is larger than " + std::to_string(max_bytes) + " bytes";
    ok = reason.empty();
    if (ok) {
        data.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // Reads up to the size fstat gave, retrying interrupted reads. A file that shrank in the
        // meantime is refused; one that grew is read only to its former size.
        while (done < data.size()) {
            ssize_t n = ::read(fd, &data[done], data.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
            else if (!(n < 0 && errno == EINTR)) break;
        }
        ok = done == data.size();
        if (!ok) reason = "it could not be read in full";
    }
    ::close(fd);
    if (!ok) data.clear();
    return ok ? PrivateRead::read : PrivateRead::refused;
}

FILE* open_regular_file(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE* f = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "rb") : nullptr;
    // When fdopen is not reached or fails, the descriptor is closed here.
    if (!f) ::close(fd);
    return f;
}
