#include "platform/memory_pages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

void release_pages(char* from, char* to)
{
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t first = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
    uintptr_t last = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
    if (last <= first) return;
    // Advice only: where it is not taken, the pages simply stay.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}
