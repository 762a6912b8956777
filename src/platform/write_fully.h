// Every byte to a file descriptor, through short writes and interruptions.
#pragma once

#include <cstddef>

// 0 when all length bytes were written, else the errno of the failure (EIO
// for a write that took nothing); written counts the bytes that went.
int write_fully(int fd, const char* data, size_t length, long long& written);
