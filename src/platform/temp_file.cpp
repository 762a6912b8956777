/*
 * Makes uniquely named files and folders with mkstemp and mkdtemp from a pattern of folder, prefix
 * ("tav" when null) and XXXXXX. The XXXXXX is replaced in place, so the buffer then holds the path
 * that is returned. Where a LiveTemporary is given, creation and hold() run inside one
 * SignalsHeldBack scope. File descriptors are closed, and only paths are returned.
 */
#include "platform/temp_file.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"

namespace {

std::string temp_pattern(const char* prefix)
{
    const char* dir = get_env("TMPDIR");
    // An empty TMPDIR counts as unset.
    if (!dir || !*dir) dir = "/tmp";
    return std::string(dir) + "/" + (prefix ? prefix : "tav") + "XXXXXX";
}

// A new file from the pattern (its fd, or -1), held when asked.
int new_file(std::string& pattern, LiveTemporary* held)
{
    SignalsHeldBack quiet;
    int fd = mkstemp(&pattern[0]);
    if (fd >= 0 && held) held->hold(pattern.c_str(), LiveTemporary::file);
    return fd;
}

}  // namespace

string make_temp_file(const char* prefix, LiveTemporary* held)
{
    std::string name = temp_pattern(prefix);
    int fd = new_file(name, held);
    if (fd < 0) return string();
    close(fd);
    return string(name.c_str());
}

string make_temp_folder(const char* prefix, LiveTemporary* held)
{
    std::string name = temp_pattern(prefix);
    SignalsHeldBack quiet;
    if (!mkdtemp(&name[0])) return string();
    if (held) held->hold(name.c_str(), LiveTemporary::folder);
    return string(name.c_str());
}

string make_temp_folder_in(const string& dir, const char* prefix)
{
    std::string name = std::string(dir.c_str()) + "/" + (prefix ? prefix : "tav") + "XXXXXX";
    if (!mkdtemp(&name[0])) return string();
    return string(name.c_str());
}

string make_temp_file_in(const string& dir, const char* prefix, LiveTemporary* held)
{
    std::string name = dir.empty() ? std::string() : std::string(dir.c_str()) + "/";
    name += std::string(prefix ? prefix : "tav") + "XXXXXX";
    int fd = new_file(name, held);
    if (fd < 0) return string();
    // umask can only be read by setting it, so it is set to 0 and put back. With a umask of 022
    // the file becomes 0644 instead of mkstemp's 0600.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return string(name.c_str());
}

// A null path gives -1 without calling rmdir.
int remove_folder(const char* path) { return path && rmdir(path) == 0 ? 0 : -1; }
