// Random bytes from the operating system's source (getrandom), for tokens
// that must not be guessed.
#pragma once

#include <cstddef>
#include <string>

// Fills out with count random bytes; false when the source failed.
bool random_bytes(unsigned char* out, size_t count);

// count random bytes as 2 * count lower-case hexadecimal digits; empty when
// the source failed.
std::string random_hex(size_t count);

// Fills out with count bytes that no other call, here or in another
// process, gives again: the system's random bytes (getrandom, else
// /dev/urandom); only when neither answers, bytes mixed from the clock in
// nanoseconds, the process id and a count of calls. For names that must be
// unique, never for secrets.
void unique_bytes(unsigned char* out, size_t count);
