#include "platform/raw_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

RawFileSink::RawFileSink(const char* path) : fd_(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
{
    if (fd_ < 0) {
        error_ = errno ? errno : EIO;
        fail();
    }
}

RawFileSink::~RawFileSink() { close(); }

void RawFileSink::write(const char* data, size_t length)
{
    while (length > 0 && !error_) {
        ssize_t n = ::write(fd_, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            fail();
            return;
        }
        if (n == 0) {  // no room, and no error said why
            error_ = ENOSPC;
            fail();
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

int RawFileSink::close()
{
    if (fd_ >= 0) {
        if (::close(fd_) != 0 && !error_) {
            error_ = errno;
            fail();
        }
        fd_ = -1;
    }
    return error_;
}
