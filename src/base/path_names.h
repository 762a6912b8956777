// Splitting a path into its folder and its last name: at the last '/' or
// '\\', so names written the Windows way split right too.
#pragma once

#include "base/text_string.h"

// The index of the last '/' or '\\' of path, or -1.
long last_separator(const char* path);
// The folder of a path (empty without one) and its last name.
string dir_part(const char* path);
string file_part(const char* path);
