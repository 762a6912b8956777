/*
 * Each test in this file asks the user-file helpers how they judge a file or a path. reason_for
 * writes a small file, sets its mode and, when possible, its owner, then asks
 * untrusted_file_reason why it should not be read; an empty answer means the file is accepted. The
 * second test points HOME and XDG_CONFIG_HOME at known folders to check tilde expansion and where
 * the configuration file lives. It restores both afterwards, because setenv changes the whole
 * process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/user_files.h"

namespace {

std::string reason_for(const std::string& path, mode_t mode, uid_t owner)
{
    // The file is truncated or created each time, and chmod then sets the exact mode whatever the
    // umask was.
    std::ofstream(path) << "HOST x\n";
    ::chmod(path.c_str(), mode);
    // Giving a file to another user only works as root; a group of gid_t(-1) leaves the group
    // unchanged.
    if (owner != ::getuid() && ::chown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0) return "chown failed";
    std::string why = untrusted_file_reason(path.c_str());
    std::remove(path.c_str());
    return why;
}

}  // namespace

TEST(UserFiles, AFileOthersMayChangeOrAnotherUserOwnsIsNotTrusted)
{
    // The process id keeps test runs in parallel from sharing one file.
    std::string path = "/tmp/tavrin-trust-" + std::to_string(getpid());
    EXPECT_EQ(reason_for(path, 0600, ::getuid()), "");
    EXPECT_EQ(reason_for(path, 0644, ::getuid()), "");  // others may read it: nothing secret is asked of it
    const std::string writable = "group or others may write it (mode 0";
    // Mode 0620 lets the group write, and the reason quotes the mode's octal digits, "620".
    EXPECT_EQ(reason_for(path, 0620, ::getuid()), writable + "620; chmod go-w makes it yours alone)");
    EXPECT_EQ(reason_for(path, 0602, ::getuid()), writable + "602; chmod go-w makes it yours alone)");
    EXPECT_EQ(untrusted_file_reason("/nonexistent/tavrin.txt"), "");  // not there: simply not read
    if (::getuid() == 0) {
        // Only root can give a file away; nobody (65534) is neither root nor the user.
        EXPECT_EQ(reason_for(path, 0600, 65534), "it belongs to another user (uid 65534)");
    }
}

TEST(UserFiles, HomeAndTheConfigurationFolder)
{
    const char* home = std::getenv("HOME");
    // The string from getenv may be overwritten by a later setenv, so the value is copied first.
    std::string saved_home = home ? home : "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string saved_xdg = xdg ? xdg : "";
    ::setenv("HOME", "/home/ann", 1);
    EXPECT_STREQ(expand_home(string("~/pw")).c_str(), "/home/ann/pw");
    EXPECT_STREQ(expand_home(string("~ann/pw")).c_str(), "~ann/pw");  // another user's home is not guessed
    EXPECT_STREQ(expand_home(string("a/~/pw")).c_str(), "a/~/pw");
    ::unsetenv("XDG_CONFIG_HOME");
    // With XDG_CONFIG_HOME unset, the folder falls back to HOME followed by "/.config".
    EXPECT_STREQ(user_config_file().c_str(), "/home/ann/.config/tavrin/tavrin.txt");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_STREQ(user_config_file().c_str(), "/cfg/tavrin/tavrin.txt");
    // A variable that was absent at the start is unset again rather than set to an empty value.
    if (home) ::setenv("HOME", saved_home.c_str(), 1);
    else ::unsetenv("HOME");
    if (xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}
