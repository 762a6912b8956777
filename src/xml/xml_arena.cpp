/*
 * Cuts allocations from growing blocks: a request that fits after aligning the cursor is taken
 * there, otherwise a new block opens or, when large, a block of its own.
 */
#include "xml/xml_arena.h"

#include <cstring>

void* XmlArena::allocate(size_t n, size_t align)
{
    // Blocks start 16-aligned; the cursor is moved up to the alignment.
    size_t skip = static_cast<size_t>(-reinterpret_cast<uintptr_t>(at_)) & (align - 1);
    if (skip + n <= left_) {
        at_ += skip;
        left_ -= skip;
    } else {
        if (n > largest_block / 4) {
            // Kept apart: the current block goes on being filled.
            blocks_.emplace_back(new char[n]);
            return blocks_.back().get();
        }
        size_t size = next_size_;
        // Block sizes run 4096, 8192 and so on, doubling until 1 MiB, then stay there.
        if (next_size_ < largest_block) next_size_ *= 2;
        blocks_.emplace_back(new char[size]);
        at_ = blocks_.back().get();
        left_ = size;
    }
    void* p = at_;
    at_ += n;
    left_ -= n;
    return p;
}

const char* XmlArena::counted(const char* bytes, size_t n)
{
    char* p = static_cast<char*>(allocate(sizeof(uint32_t) + n, alignof(uint32_t)));
    uint32_t length = static_cast<uint32_t>(n);
    std::memcpy(p, &length, sizeof length);
    std::memcpy(p + sizeof length, bytes, n);
    return p;
}

uint32_t XmlArena::counted_length(const char* counted)
{
    uint32_t length;
    std::memcpy(&length, counted, sizeof length);
    return length;
}

void XmlArena::clear()
{
    blocks_.clear();
    at_ = nullptr;
    left_ = 0;
    // The next block starts small again, as for a new arena.
    next_size_ = first_block;
}
