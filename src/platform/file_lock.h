// An advisory lock on a file of our own (created 0600, never through a
// symbolic link), held until the object goes: two runs that would work on
// the same thing take turns, or the second gives way.
#pragma once

#include <string>

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock of path without waiting: false with the reason when
    // another process holds it ("held") or the file cannot be had.
    bool take(const char* path, std::string& reason);
    // Lets the lock go (at once; the destructor does it too).
    void release();

private:
    int fd_ = -1;
};
