// A file written under a temporary name of its own beside its path and put
// in place by renaming once it is whole: it is created new (O_EXCL), never
// through a symbolic link, and a file that was at the path is replaced as a
// whole (a link there is replaced, not followed), never truncated.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

class FreshFile {
public:
    // mode: the new file's mode (less the umask).
    FreshFile(const char* path, mode_t mode);
    ~FreshFile();  // a file not committed is removed
    FreshFile(const FreshFile&) = delete;
    FreshFile& operator=(const FreshFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // False once a write failed (the reason is kept).
    bool write(const void* data, size_t length);
    // Closes the file and renames it onto the path; false with the reason
    // when the path was left as it was.
    bool commit();
    // The same, durably: the file's bytes reach the disk before the rename,
    // and the folder's entry after it, so a crash leaves the old file or
    // the new one, whole.
    bool commit_synced();
    const std::string& reason() const { return reason_; }

private:
    void discard();
    bool put_in_place(bool synced);

    std::string path_, temp_, reason_;
    int fd_ = -1;
    bool failed_ = false;
};
