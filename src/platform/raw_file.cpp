#include "platform/raw_file.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include "platform/sockets.h"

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

SocketToFile::SocketToFile()
{
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    // A larger pipe moves more at each call; where the system says no,
    // the default size still works.
    ::fcntl(pipe_[1], F_SETPIPE_SZ, 1 << 20);
    usable_ = true;
}

SocketToFile::~SocketToFile()
{
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

long SocketToFile::move_now(int socket, RawFileSink& file, size_t n)
{
    if (!usable_ || file.failed()) return -1;
    if (n > INT_MAX) n = INT_MAX;
    ssize_t got;
    do {
        got = ::splice(socket, nullptr, pipe_[1], nullptr, n, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno == EINVAL) usable_ = false;
        return -map_socket_error(errno == EINVAL ? EOPNOTSUPP : errno);
    }
    if (got == 0) return 0;
    // All that went into the pipe goes on into the file before returning.
    size_t left = static_cast<size_t>(got);
    while (left > 0) {
        ssize_t put = ::splice(pipe_[0], nullptr, file.fd_, nullptr, left, SPLICE_F_MOVE);
        if (put > 0) {
            left -= static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EINVAL) {
            // This file takes no spliced bytes: they are read back and
            // written, and later ones are taken the usual way.
            usable_ = false;
            char block[65536];
            while (left > 0) {
                ssize_t r = ::read(pipe_[0], block, left < sizeof block ? left : sizeof block);
                if (r <= 0) {
                    file.set_error(EIO);
                    return -1;
                }
                file.write(block, static_cast<size_t>(r));
                if (file.failed()) return -1;
                left -= static_cast<size_t>(r);
            }
            break;
        }
        file.set_error(put < 0 ? errno : ENOSPC);
        return -1;
    }
    return got;
}
