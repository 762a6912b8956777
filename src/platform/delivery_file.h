// Files a mail store delivers into: a folder made when missing, and a new
// file written in one folder and linked into another once it is whole and
// on the disk (a Maildir's tmp, new and cur); the caller syncs the folders
// it linked into, once for as many files as it likes.
// Also the stamp that makes a delivery's name unique across processes.
#pragma once

#include <cstddef>
#include <string>

// Makes path a folder (mode 0700) when nothing is there, and the folders
// above it that are missing; a folder already there is taken as it is.
// False with the reason otherwise.
bool ensure_folder(const char* path, std::string& reason);

class DeliveryFile {
public:
    DeliveryFile() = default;
    ~DeliveryFile() { discard(); }  // a file not moved is removed
    DeliveryFile(const DeliveryFile&) = delete;
    DeliveryFile& operator=(const DeliveryFile&) = delete;

    // Creates path new (never through a link, never one that exists), mode
    // 0600. False when it could not be made (errno kept in exists()).
    bool create(const char* path);
    bool exists_already() const { return exists_; }
    // False once a write failed.
    bool write(const char* data, size_t length);
    // Its data on the disk (the file stays open). False with the reason.
    bool sync();
    // Closed, then given the name target (which must not exist: no delivery
    // replaces another) and removed from its first name; the folder of
    // target is not synced. False with the reason when it is not there
    // (the file is gone then).
    bool link_to(const char* target);
    // Closes and removes a file not moved.
    void discard();
    const std::string& reason() const { return reason_; }
    long long size() const { return size_; }

private:
    bool fail(const char* what);

    int fd_ = -1;
    std::string path_, reason_;
    bool failed_ = false, exists_ = false;
    long long size_ = 0;
};

// Syncs the folder that holds path's entries (the folder itself).
bool sync_folder(const char* path);
// Removes a file a delivery linked and then had to take back.
void remove_delivered(const char* path);

struct DeliveryStamp {
    long long seconds = 0;
    long micros = 0;
    long pid = 0;
};
DeliveryStamp delivery_stamp();
// The host name, "localhost" when none is known.
std::string delivery_host();
