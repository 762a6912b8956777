/*
 * Calls write() until every byte is out, resuming after short writes and EINTR, and stops at the
 * first other failure or zero-byte write.
 */
#include "platform/write_fully.h"

#include <unistd.h>

#include <cerrno>

int write_fully(int fd, const char* data, size_t length, long long& written)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            written += n;
        } else if (!(n < 0 && errno == EINTR)) {
            return n < 0 ? errno : EIO;
        }
    }
    return 0;
}
