// Paths on this platform: '/' separates folders; names written with '\\'
// (as scripts from the other platform do) are split at either separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/path_names.h"
#include "base/text_string.h"

constexpr char path_separator = '/';
extern const char* const null_device;     // where output goes to vanish
extern const char* const default_base_path;  // TAVRIN_PATH when unset

// dir + separator + name; just name when dir is empty.
string join_path(const string& dir, const string& name);
// path made absolute against the current folder (not resolved: links and
// ".." stay); path itself when it is absolute or the folder cannot be had.
string absolute_path(const string& path);
// '\\' turned into the platform separator.
string to_platform_separators(const string& path);

bool file_exists(const char* path);
// True when path names a folder (links followed).
bool is_folder(const char* path);
// True when path names a plain file (not a folder, device or pipe).
bool is_plain_file(const char* path);
// True when path itself is a symbolic link (not followed).
bool is_symbolic_link(const char* path);
// Size in bytes, or -1 when the file cannot be examined.
int64_t file_size(const char* path);
int remove_file(const char* path);
// Creates the folder (mode 0700) unless it exists; false when it is not
// there afterwards.
bool create_folder(const char* path);
// Where the next write of an open file goes, and cutting the file there.
int64_t file_offset(FILE* file);
bool truncate_file(FILE* file, int64_t size);

// The longest name a file in directory may have, in bytes: the file
// system's own limit, 255 when it cannot say.
size_t file_name_limit(const string& directory);
// The path for name in directory; with unique set and the path taken, the
// first free "Copy<d>_<name>" instead. A name longer than the folder takes
// is shortened (fit_file_name), the copy names too; name receives the name
// used.
string unique_file_name(const string& directory, string& name, bool unique);
