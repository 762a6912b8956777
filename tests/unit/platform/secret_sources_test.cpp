// Passwords from a command's first line and from a private file: what is
// taken, and every way each source can fail, with its bounds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/secret_sources.h"

TEST(SecretSources, ACommandsFirstLineIsThePassword)
{
    // line_or_why holds the password when the command succeeds and the whole reason when it fails.
    // The reasons show the bounds: at most 1048576 bytes of output and a first line of at most
    // 65536 bytes. The "\r\n" case shows that a carriage return before the line end is dropped.
    const struct {
        const char* command;
        int timeout;
        bool taken;
        const char* line_or_why;
    } cases[] = {
        {"echo s3cret", 10, true, "s3cret"},
        {"printf 'tok en\\r\\nsecond line\\n'", 10, true, "tok en"},
        {"printf 'no line end'", 10, true, "no line end"},
        // The rest of a long output is read and dropped, not cut off.
        {"echo first; seq 1 20000", 10, true, "first"},
        // Something it left running holds the output open: what it printed counts.
        {"echo early; sleep 30 &", 10, true, "early"},
        {"exit 3", 10, false, "the password command failed (exit status 3)"},
        {"echo printed-but-failed; exit 1", 10, false, "the password command failed (exit status 1)"},
        {"kill -9 $$", 10, false, "the password command was ended by signal 9"},
        {"true", 10, false, "the password command: nothing was read"},
        {"echo; echo second", 10, false, "the password command: its first line is empty"},
        {"sleep 30", 1, false, "the password command did not end within 1 seconds: stopped"},
        {"echo tok; sleep 30", 1, false, "the password command did not end within 1 seconds: stopped"},
        {"yes", 10, false, "the password command printed more than 1048576 bytes: stopped"},
        {"head -c 70000 /dev/zero | tr '\\0' a", 10, false, "the password command: its first line is longer than 65536 bytes"},
        {"/no/such/program", 10, false, "the password command failed (exit status 127)"},
    };
    for (const auto& c : cases) {
        std::string line, why;
        // The timeout is in seconds, so a timeout of 1 stops "sleep 30" even after "tok" was
        // printed.
        bool taken = first_line_of_command(c.command, c.timeout, line, why);
        EXPECT_EQ(taken, c.taken) << c.command << ": " << why;
        EXPECT_EQ(taken ? line : why, c.line_or_why) << c.command;
        // On every failure line stays empty, so text printed before the failure, such as
        // "printed-but-failed" or "tok", is never handed out.
        if (!taken) {
            EXPECT_TRUE(line.empty()) << c.command;
        }
    }
}

TEST(SecretSources, OnlyAFileOthersCannotReadGivesAPassword)
{
    char folder[] = "/tmp/tvsecretXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string dir = folder;
    // The mode is set with chmod after writing, so each file gets exactly the mode it is given
    // whatever the umask.
    auto file = [&](const char* name, const std::string& text, mode_t mode) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
        return path;
    };
    // Modes 0600 and 0400 are taken, while any group or other bit (0640, 0604, 0620) is refused.
    // For a failure line_or_why is only the end of the reason, because the reason begins with the
    // path.
    const struct {
        std::string path;
        bool taken;
        std::string line_or_why;  // the end of the reason
    } cases[] = {
        {file("private", "pa ss\r\nnext\n", 0600), true, "pa ss"},
        {file("read-only", "token", 0400), true, "token"},
        {file("group", "pw\n", 0640), false, "may be read or written by others (mode 0640): refused; make it private (chmod 600)"},
        {file("world", "pw\n", 0604), false, "may be read or written by others (mode 0604): refused; make it private (chmod 600)"},
        {file("group-write", "pw\n", 0620), false, "may be read or written by others (mode 0620): refused; make it private (chmod 600)"},
        {file("empty", "", 0600), false, "': nothing was read"},
        {file("blank", "\nsecond\n", 0600), false, "': its first line is empty"},
        {file("long", std::string(70000, 'a'), 0600), false, "': its first line is longer than 65536 bytes"},
        {dir, false, "' is not a regular file"},
        {dir + "/missing", false, "' cannot be opened: No such file or directory"},
    };
    for (const auto& c : cases) {
        std::string line, why;
        bool taken = first_line_of_private_file(c.path.c_str(), line, why);
        EXPECT_EQ(taken, c.taken) << c.path << ": " << why;
        if (taken) {
            EXPECT_EQ(line, c.line_or_why);
        } else {
            // A failure is checked by finding the expected ending inside the reason.
            EXPECT_NE(why.find(c.line_or_why), std::string::npos) << why;
        }
    }
    // The folder still holds the test files, so it is removed recursively.
    std::system(("rm -rf " + dir).c_str());
}
