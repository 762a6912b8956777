// Small files that only the program's own user may read (mode 0600): the
// web mail's session records.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Writes data to a new 0600 file beside path and renames it over path, so a
// reader finds the old record or the new one. False when nothing changed.
bool write_private_file(const char* path, const std::string& data);

// Reads a regular file that is not a symbolic link, grants nothing to group
// or others and holds at most max_bytes. False otherwise.
bool read_private_file(const char* path, size_t max_bytes, std::string& data);

// The same with what went wrong: missing when nothing is at path, refused
// with the reason when something is there that may not be read as above.
enum class PrivateRead { read, missing, refused };
PrivateRead read_private_file(const char* path, size_t max_bytes, std::string& data, std::string& reason);

// Opens a regular file for reading ("rb"), never through a symbolic link;
// null otherwise.
FILE* open_regular_file(const char* path);
