#include "platform/os_random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace {

// What /dev/urandom gives, for a kernel without getrandom; false when it
// cannot be read in full.
bool device_bytes(unsigned char* out, size_t count)
{
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    for (int tries = 0; done < count && tries < 1000; ++tries) {
        ssize_t n = ::read(fd, out + done, count - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(fd);
    return done == count;
}

// SplitMix64: every step of a distinct state gives a distinct output.
uint64_t mixed(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void clock_bytes(unsigned char* out, size_t count)
{
    static std::atomic<uint64_t> calls{0};
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t state = static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
    state ^= static_cast<uint64_t>(getpid()) << 40;
    state ^= mixed(state) + calls.fetch_add(1);
    for (size_t i = 0; i < count; i += 8) {
        uint64_t word = mixed(state);
        for (size_t k = 0; k < 8 && i + k < count; ++k) out[i + k] = static_cast<unsigned char>(word >> (8 * k));
    }
}

}  // namespace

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

void unique_bytes(unsigned char* out, size_t count)
{
    if (random_bytes(out, count) || device_bytes(out, count)) return;
    clock_bytes(out, count);
}
