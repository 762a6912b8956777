// A file removal that the trace can follow.
#pragma once

// Removes a file; with verbose level above 1 the removal is reported with
// the caller's location.
int remove_file_traced(const char* path, int verbose, const char* source, int line);
