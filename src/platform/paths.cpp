/*
 * Path helpers for this platform, over the program's string type: joining, making absolute,
 * checking kind and size with stat or lstat, making folders, cutting open FILE streams and
 * choosing a free file name. The checks that take a char path answer false, or -1, for a null path
 * instead of calling the system.
 */
#include "platform/paths.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

const char* const null_device = "/dev/null";
const char* const default_base_path = "/tmp";

string absolute_path(const string& path)
{
    if (path.empty() || path.char_at(0) == '/') return path;
    char folder[4096];
    // A working folder longer than the buffer, or one that cannot be read, leaves the path as
    // given.
    if (!::getcwd(folder, sizeof folder)) return path;
    return join_path(string(folder), path);
}

string join_path(const string& dir, const string& name)
{
    if (dir.empty()) return name;
    return dir + path_separator + name;
}

string to_platform_separators(const string& path) { return path.replace_char('\\', path_separator); }

bool file_exists(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0;
}

bool is_folder(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_plain_file(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_symbolic_link(const char* path)
{
    struct stat st;
    return path && lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

int64_t file_size(const char* path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int remove_file(const char* path) { return std::remove(path); }

bool create_folder(const char* path)
{
    if (mkdir(path, 0700) == 0) return true;
    // Any mkdir failure still counts as success if a folder is there afterwards, whether it
    // existed before or another process made it. The mode applies only when made here.
    return is_folder(path);
}

int64_t file_offset(FILE* file)
{
    off_t at = ftello(file);
    // A failed ftello is reported as offset 0.
    return at < 0 ? 0 : static_cast<int64_t>(at);
}

bool truncate_file(FILE* file, int64_t size)
{
    // Buffered data is written out first, so it cannot land past the cut later. clearerr drops
    // stale end-of-file and error flags.
    std::fflush(file);
    std::clearerr(file);
    return ftruncate(fileno(file), static_cast<off_t>(size)) == 0 && fseeko(file, static_cast<off_t>(size), SEEK_SET) == 0;
}

size_t file_name_limit(const string& directory)
{
    long limit = pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
    // pathconf answers -1 when there is no limit or on error; both give 255.
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}

string unique_file_name(const string& directory, string& name, bool unique)
{
    size_t limit = file_name_limit(directory);
    string original = name;
    name = fit_file_name(original, limit);
    string path = join_path(directory, name);
    // Without unique, the path is returned even when taken. name already holds the fitted name.
    if (!unique || !file_exists(path.c_str())) return path;
    for (unsigned long d = 1;; ++d) {
        // Copy names are built from the unshortened original, each fitted to the limit. The loop
        // ends only when a free path is found.
        string candidate = copy_file_name(d, original, limit);
        path = join_path(directory, candidate);
        if (!file_exists(path.c_str())) {
            name = candidate;
            return path;
        }
    }
}
