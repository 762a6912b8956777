// Converting text between character sets (the C library's converter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// text in the character set `from`, in the set `to`. A byte that cannot be
// read in `from` or written in `to` becomes '?'. False (out untouched)
// when either set is unknown.
bool convert_charset(const char* from, const char* to, const char* text, size_t length, std::string& out);

// True when the bytes are well-formed UTF-8.
bool is_utf8(const char* text, size_t length);

// Appends the code point cp (at most 0x10FFFF) as UTF-8.
void append_utf8(std::string& out, uint32_t cp);
