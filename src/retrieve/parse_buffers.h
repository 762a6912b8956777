// The buffers the received-message parser keeps bytes in: a memory budget
// the whole parse shares, growing buffers that draw on it, the counting
// sink a stored part's bytes pass through, and the line break a delimiter
// takes from the end of a part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "base/byte_sink.h"

// What one parse may hold in memory, shared by its buffers: past the
// limit nothing more is kept and the parse is over its bound.
struct MemoryBudget {
    uint64_t used = 0, limit = UINT64_MAX;
    bool over = false;
    bool take(size_t length)
    {
        if (over || length > limit - used) return !(over = true);
        used += length;
        return true;
    }
};

// Bytes kept by the parser: malloc'd, grown by doubling (a large block
// grows without being copied), and cut to its exact size in place.
class GrowBuffer : public ByteSink {
public:
    explicit GrowBuffer(MemoryBudget& budget) : budget_(budget) {}
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;
    ~GrowBuffer() override { std::free(data_); }

    void write(const char* bytes, size_t length) override
    {
        if (length == 0 || !budget_.take(length)) return;
        reserve(size_ + length);
        std::memcpy(data_ + size_, bytes, length);
        size_ += length;
    }
    void reserve(size_t size)
    {
        if (size + 1 <= capacity_) return;
        size_t grown = capacity_ ? capacity_ * 2 : 256;
        if (grown < size + 1) grown = size + 1;
        char* more = static_cast<char*>(std::realloc(data_, grown));
        if (!more) throw std::bad_alloc();
        data_ = more;
        capacity_ = grown;
    }
    char* data() { return data_; }
    // Takes the other buffer's bytes (this one is empty), without a copy.
    void take(GrowBuffer& other)
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    size_t size() const { return size_; }
    void resize(size_t size)
    {
        reserve(size);
        size_ = size;
    }
    // Hands the bytes over, NUL-terminated and at their exact size.
    char* release()
    {
        reserve(size_);
        char* exact = static_cast<char*>(std::realloc(data_, size_ + 1));
        if (!exact) exact = data_;
        exact[size_] = 0;
        data_ = nullptr;
        size_ = capacity_ = 0;
        return exact;
    }

private:
    MemoryBudget& budget_;
    char* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

// A part's decoded bytes on their way to the sink that stores them, counted.
class CountedSink : public ByteSink {
public:
    void write(const char* bytes, size_t length) override
    {
        count += length;
        if (to && length) to->write(bytes, length);
    }
    char* lend(size_t n, size_t& room) override { return to ? to->lend(n, room) : nullptr; }
    void lent_written(size_t n) override
    {
        count += n;
        if (to) to->lent_written(n);
    }
    ByteSink* to = nullptr;
    uint64_t count = 0;
};

// How many bytes at the end of text + more the line break before a
// delimiter takes: a LF and the CR before it, or a CR alone.
inline size_t line_break_at_end(const std::string& text, const char* more, size_t length)
{
    char last[2] = {0, 0};
    size_t have = 0;
    for (size_t i = length; i > 0 && have < 2; --i) last[1 - have++] = more[i - 1];
    for (size_t i = text.size(); i > 0 && have < 2; --i) last[1 - have++] = text[i - 1];
    size_t n = 0;
    if (have >= 1 && last[1] == '\n') {
        n = 1;
        if (have == 2 && last[0] == '\r') n = 2;
    } else if (have >= 1 && last[1] == '\r') {
        n = 1;
    }
    return n;
}
