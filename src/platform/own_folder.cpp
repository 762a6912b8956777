/*
 * Checks and makes folders that only this user may enter. is_own_folder judges the path itself
 * with lstat, so a link is refused rather than followed. The make functions create folders with
 * mode 0700 and then require that check, so an existing folder that fails it is refused rather
 * than adopted.
 */
#include "platform/own_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool is_own_folder(const char* path, std::string& reason)
{
    reason.clear();
    struct stat st;
    if (::lstat(path, &st) != 0) {
        if (errno != ENOENT) reason = std::strerror(errno);
        return false;
    }
    // The first failing test gives the reason. A folder of mode 0750 fails the last test, because
    // 0750 & 077 is not zero.
    if (S_ISLNK(st.st_mode)) reason = "it is a symbolic link";
    else if (!S_ISDIR(st.st_mode)) reason = "it is not a folder";
    else if (st.st_uid != ::geteuid()) reason = "another user owns it";
    else if (st.st_mode & 077) reason = "group or others may enter it";
    return reason.empty();
}

bool make_own_folder(const char* path, std::string& reason)
{
    // EEXIST is not an error here; whatever is there gets the ownership check.
    if (::mkdir(path, 0700) != 0 && errno != EEXIST) {
        reason = std::strerror(errno);
        return false;
    }
    if (is_own_folder(path, reason)) return true;
    // The reason is empty only when nothing is found after mkdir, for example when the folder was
    // removed in between.
    if (reason.empty()) reason = "it could not be made";
    return false;
}

bool make_own_folder_path(const char* path, std::string& reason)
{
    std::string p(path);
    // Each missing folder on the way, from the top down.
    for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1)) {
        std::string above = p.substr(0, at);
        struct stat st;
        if (::stat(above.c_str(), &st) == 0) continue;
        if (::mkdir(above.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = above + ": " + std::strerror(errno);
            return false;
        }
    }
    return make_own_folder(path, reason);
}
