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
    int fd_;
    int error_ = 0;
};
