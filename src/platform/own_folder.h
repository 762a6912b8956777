// Folders that only the program's own user may enter: the web mail keeps
// its users' sessions and stored parts in them. A folder found in their
// place that another user made, or that grants group or others any access,
// is never taken over.
#pragma once

#include <string>

// True when path is a folder (not a symbolic link to one) owned by this
// user that grants nothing to group or others; else false with the reason
// (empty when nothing is there).
bool is_own_folder(const char* path, std::string& reason);

// Makes path (mode 0700) unless it is there; true when it is then a folder
// of our own as above, else false with the reason.
bool make_own_folder(const char* path, std::string& reason);

// Makes path and the folders above it that are missing (each mode 0700); an
// existing folder above it is taken as it is. False with the reason when
// path is not then a folder of our own.
bool make_own_folder_path(const char* path, std::string& reason);
