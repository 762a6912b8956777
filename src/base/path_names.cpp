#include "base/path_names.h"

long last_separator(const char* path)
{
    long found = -1;
    for (long i = 0; path && path[i]; ++i)
        if (path[i] == '/' || path[i] == '\\') found = i;
    return found;
}

string dir_part(const char* path)
{
    long at = last_separator(path);
    if (at < 0) return string();
    return string(path, static_cast<size_t>(at));
}

string file_part(const char* path)
{
    if (!path) return string();
    long at = last_separator(path);
    return string(path + at + 1);
}
