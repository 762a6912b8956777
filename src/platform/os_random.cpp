#include "platform/os_random.h"

#include <sys/random.h>

#include <cerrno>

bool random_bytes(unsigned char* out, size_t count)
{
    size_t done = 0;
    // A read of up to 256 bytes is never cut short once the source is
    // ready; an interrupted call is tried again, a bounded number of times.
    for (int tries = 0; done < count && tries < 1000; ++tries) {
        ssize_t n = getrandom(out + done, count - done, 0);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR) return false;
    }
    return done == count;
}

std::string random_hex(size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string bytes(count, '\0');
    if (!random_bytes(reinterpret_cast<unsigned char*>(&bytes[0]), count)) return std::string();
    std::string hex;
    hex.reserve(2 * count);
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}
