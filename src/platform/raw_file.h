// A file written with write(2) straight from the caller's bytes, with no
// stdio buffer between: for writers that gather large blocks themselves.
#pragma once

#include <cstddef>

#include "base/byte_sink.h"

class RawFileSink : public ByteSink {
public:
    // Creates or empties the file (mode 0666 less the umask).
    explicit RawFileSink(const char* path);
    RawFileSink(const RawFileSink&) = delete;
    RawFileSink& operator=(const RawFileSink&) = delete;
    ~RawFileSink() override;

    bool is_open() const { return fd_ >= 0; }
    // Every byte, through short writes and interruptions; after a failure
    // nothing more is written.
    void write(const char* data, size_t length) override;
    // Closes the file: 0, or the errno of the first failure (of a write or
    // of the close).
    int close();
    int error() const { return error_; }

private:
    friend class SocketToFile;
    void set_error(int e)
    {
        if (!error_) error_ = e;
        fail();
    }
    int fd_;
    int error_ = 0;
};

// Moves what arrives on a socket into a file through a pipe of its own,
// so the bytes never pass through the process's memory (splice(2)).
class SocketToFile {
public:
    SocketToFile();
    SocketToFile(const SocketToFile&) = delete;
    SocketToFile& operator=(const SocketToFile&) = delete;
    ~SocketToFile();

    // Whether bytes can be moved this way (the pipe was made, and no file
    // or socket refused it so far).
    bool usable() const { return usable_; }
    // Up to n bytes that have already arrived on the socket, which must be
    // non-blocking, written to the file. The count; 0 when the peer has
    // closed; -10035 when nothing has arrived; else a negated Windows
    // Sockets number, or -1 when the file failed (file.failed() then). A
    // file that cannot take spliced bytes gets them written the usual way,
    // and the mover is not usable after.
    long move_now(int socket, RawFileSink& file, size_t n);

private:
    int pipe_[2] = {-1, -1};
    bool usable_ = false;
};
