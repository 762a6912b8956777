/*
 * Expands a leading "~/" against HOME, finds the configuration file from XDG_CONFIG_HOME or HOME,
 * and examines a file's owner and mode bits to give a readable reason for refusing to read it.
 * Each function reads the environment or the file afresh and keeps no state.
 */
#include "platform/user_files.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"

string expand_home(const string& path)
{
    const char* home = get_env("HOME");
    // Only "~/" at the very start is expanded, so "~" alone and "~name/x" stay as they are; with
    // HOME=/home/a, "~/m" becomes "/home/a" + "/m".
    if (!home || !*home || path.length() < 2 || path.char_at(0) != '~' || path.char_at(1) != '/') return path;
    return string(home) + path.c_str(1);
}

string user_config_file()
{
    const char* xdg = get_env("XDG_CONFIG_HOME");
    // A set, non-empty XDG_CONFIG_HOME wins over HOME.
    if (xdg && *xdg) return string(xdg) + "/tavrin/tavrin.txt";
    const char* home = get_env("HOME");
    if (home && *home) return string(home) + "/.config/tavrin/tavrin.txt";
    return string();
}

std::string untrusted_file_reason(const char* path)
{
    // The file that is examined is the one opened, not a name that could
    // point elsewhere by then.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A file that cannot be opened yields no reason, so a missing file is simply not read.
    if (fd < 0) return std::string();
    struct stat st;
    bool examined = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!examined) return "it cannot be examined";
    // The owner must be the real user or root (uid 0).
    if (st.st_uid != ::getuid() && st.st_uid != 0)
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // Only the permission bits are printed, as four octal digits such as "0664".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("group or others may write it (mode ") + mode + "; chmod go-w makes it yours alone)";
    }
    return std::string();
}
