// The storage of one XML document: blocks that texts and nodes are cut from
// and that are freed in one piece with the document, not text by text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/text_string.h"

class XmlArena {
public:
    XmlArena() = default;
    XmlArena(const XmlArena&) = delete;
    XmlArena& operator=(const XmlArena&) = delete;

    // n bytes, aligned to align (a power of two, at most 16).
    void* allocate(size_t n, size_t align = alignof(void*));
    // A text whose record lives in the arena (see string::in_block).
    string text(const char* bytes, size_t n) { return string::in_block(allocate(string::record_size(n)), bytes, n); }
    // The bytes behind a 32-bit length; n must be below 4 GiB.
    const char* counted(const char* bytes, size_t n);
    static uint32_t counted_length(const char* counted);
    static const char* counted_bytes(const char* counted) { return counted + sizeof(uint32_t); }
    // Frees every block.
    void clear();

private:
    // Blocks grow from small to this size, so a small document stays small;
    // a request larger than a quarter of it gets a block of its own.
    static constexpr size_t first_block = 4096;
    static constexpr size_t largest_block = size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* at_ = nullptr;
    size_t left_ = 0;
    size_t next_size_ = first_block;
};
