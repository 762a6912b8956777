// Where the coders and the message composer write: a sink takes bytes and
// remembers whether any write failed; the memory sink keeps them and knows
// their true length (no terminator is added).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, size_t length) = 0;
    void write(const std::string& data) { write(data.data(), data.size()); }
    // Bytes of text known to need nothing on any wire: lines ended by CR LF
    // and none beginning with '.' (base64), in pieces of any size. A sink
    // that would have to look at every byte for those may pass them on.
    virtual void write_clean_lines(const char* data, size_t length) { write(data, length); }
    // A sink that gathers bytes in a block of its own may lend the free
    // part of it, so that a coder writes there and nothing is copied: at
    // least n bytes at the pointer given (room: how many), or null. Those
    // written there are handed back with lent_written, before any other
    // write to the sink; a later write or loan ends the loan.
    virtual char* lend(size_t n, size_t& room)
    {
        (void)n, (void)room;
        return nullptr;
    }
    virtual void lent_written(size_t n) { (void)n; }
    // n bytes of clean lines (as write_clean_lines takes them) that are
    // only counted, never written: for sinks that measure a message. Any
    // other sink cannot take them and fails.
    virtual void skip_clean_lines(unsigned long long n)
    {
        if (n) fail();
    }
    // Whether some write was lost; later writes may then be dropped.
    bool failed() const { return failed_; }

protected:
    void fail() { failed_ = true; }

private:
    bool failed_ = false;
};

class MemorySink : public ByteSink {
public:
    void write(const char* data, size_t length) override { bytes_.append(data, length); }
    const std::string& bytes() const { return bytes_; }
    size_t length() const { return bytes_.size(); }
    void clear() { bytes_.clear(); }
    // Hands the bytes over and leaves the sink empty.
    std::string take()
    {
        std::string out;
        out.swap(bytes_);
        return out;
    }

private:
    std::string bytes_;
};

// Writes to a file and keeps the reason (errno) of the first failed write;
// after it nothing more is written.
class FileSink : public ByteSink {
public:
    explicit FileSink(FILE* file) : file_(file) {}
    void write(const char* data, size_t length) override
    {
        if (error_ || !length) return;
        errno = 0;
        if (std::fwrite(data, 1, length, file_) != length) set_error();
    }
    // Flushes, checked like every write.
    void flush()
    {
        if (error_) return;
        errno = 0;
        if (std::fflush(file_) != 0 || std::ferror(file_)) set_error();
    }
    int error() const { return error_; }

private:
    void set_error()
    {
        error_ = errno ? errno : EIO;
        fail();
    }
    FILE* file_;
    int error_ = 0;
};

// Counts what would be written, for a size that must be known before the
// bytes themselves are sent.
class CountingSink : public ByteSink {
public:
    void write(const char*, size_t length) override { count_ += length; }
    void skip_clean_lines(unsigned long long n) override { count_ += n; }
    unsigned long long count() const { return count_; }

private:
    unsigned long long count_ = 0;
};

// A fixed block in front of a sink, so coders can write a byte at a time
// cheaply; flushed when full and on request. When the sink lends a block
// of its own, the bytes are written there instead (nothing is copied).
class SinkBuffer {
public:
    explicit SinkBuffer(ByteSink& sink) : sink_(sink) {}
    SinkBuffer(const SinkBuffer&) = delete;
    SinkBuffer& operator=(const SinkBuffer&) = delete;
    ~SinkBuffer() { flush(); }

    static constexpr size_t capacity = 16384;

    // Room for at least n more bytes (n at most capacity) at the pointer.
    char* reserve(size_t n)
    {
        if (used_ + n > room_) {
            flush();
            size_t room = 0;
            char* lent = sink_.lend(n, room);
            lent_ = lent && room >= n;
            base_ = lent_ ? lent : block_;
            room_ = lent_ ? room : capacity;
        }
        return base_ + used_;
    }
    void commit(size_t n) { used_ += n; }
    void put(char c) { *reserve(1) = c, ++used_; }
    void put(const char* data, size_t n)
    {
        if (n > capacity) {
            flush();
            sink_.write(data, n);
            return;
        }
        char* p = reserve(n);
        for (size_t i = 0; i < n; ++i) p[i] = data[i];
        used_ += n;
    }
    void flush()
    {
        if (used_) {
            if (lent_)
                sink_.lent_written(used_);
            else
                sink_.write(block_, used_);
        }
        // A loan ends here: the sink may move its block on.
        used_ = room_ = 0;
        lent_ = false;
    }

private:
    ByteSink& sink_;
    char* base_ = nullptr;  // block_, or the sink's while lent_
    size_t used_ = 0, room_ = 0;
    bool lent_ = false;
    char block_[capacity];
};
