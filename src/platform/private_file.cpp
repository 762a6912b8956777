#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os_random.h"

bool write_private_file(const char* path, const std::string& data)
{
    std::string temp = std::string(path) + ".new-" + random_hex(8);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;  // whatever the umask
    for (size_t done = 0; ok && done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (!(n < 0 && errno == EINTR)) ok = false;
    }
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

bool read_private_file(const char* path, size_t max_bytes, std::string& data)
{
    data.clear();
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 &&
              st.st_size >= 0 && static_cast<size_t>(st.st_size) <= max_bytes;
    if (ok) {
        data.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::read(fd, &data[done], data.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
            else if (!(n < 0 && errno == EINTR)) break;
        }
        ok = done == data.size();
    }
    ::close(fd);
    if (!ok) data.clear();
    return ok;
}
