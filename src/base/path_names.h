// Splitting a path into its folder and its last name: at the last '/' or
// '\\', so names written the Windows way split right too; and names made to
// fit the file system's limit on a name's length.
#pragma once

#include <cstddef>

#include "base/text_string.h"

// The index of the last '/' or '\\' of path, or -1.
long last_separator(const char* path);
// The folder of a path (empty without one) and its last name.
string dir_part(const char* path);
string file_part(const char* path);

// The longest extension a shortened name keeps (the dot included).
constexpr size_t max_kept_extension = 16;
// name cut to at most limit bytes, never inside a UTF-8 character, with its
// extension (the last ".ext" of at most max_kept_extension bytes) kept at
// its end. A name that fits comes back as it is.
string fit_file_name(const string& name, size_t limit);
// "Copy<d>_" and name, the name shortened so the whole fits in limit bytes.
string copy_file_name(unsigned long d, const string& name, size_t limit);
