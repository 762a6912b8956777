// Temporary files: created safely in TMPDIR (or /tmp).
#pragma once

#include "base/text_string.h"
#include "platform/live_temporaries.h"

// With held given, the file or folder made below is held there for the
// signal cleanup from the moment it exists (no signal comes between).

// Creates an empty file with a fresh name beginning with prefix; returns its
// path, or the empty string when none could be made.
string make_temp_file(const char* prefix, LiveTemporary* held = nullptr);
// Creates an empty folder (mode 0700) with a fresh name beginning with
// prefix; returns its path, or the empty string when none could be made.
string make_temp_folder(const char* prefix, LiveTemporary* held = nullptr);
// The same inside dir instead of TMPDIR.
string make_temp_folder_in(const string& dir, const char* prefix);
// An empty file (mode 0666 less the umask, as any new file) with a fresh
// name beginning with prefix inside dir, the current folder when dir is
// empty; its path, or the empty string when none could be made.
string make_temp_file_in(const string& dir, const char* prefix, LiveTemporary* held = nullptr);
// Removes an empty folder: 0, or -1 when it could not be removed.
int remove_folder(const char* path);
