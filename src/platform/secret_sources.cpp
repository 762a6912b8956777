#include "platform/secret_sources.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/environment.h"

namespace {

// The first line of text, without its line end; false when it is longer
// than max_secret_line or empty.
bool take_first_line(const std::string& text, std::string& line, std::string& why, const char* source)
{
    size_t end = text.find('\n');
    line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max_secret_line) {
        why = std::string(source) + ": its first line is longer than " + std::to_string(max_secret_line) + " bytes";
        line.clear();
        return false;
    }
    if (line.empty()) {
        why = std::string(source) + (text.empty() ? ": nothing was read" : ": its first line is empty");
        return false;
    }
    return true;
}

void stop_group(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

}  // namespace

bool first_line_of_command(const char* command, int timeout_seconds, std::string& line, std::string& why)
{
    line.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why = std::string("the password command could not be started: ") + std::strerror(errno);
        return false;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        why = std::string("the password command could not be started: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Its own process group, so a command that must be stopped is
        // stopped with everything it started.
        ::setpgid(0, 0);
        int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in >= 0) ::dup2(null_in, 0);
        ::dup2(fds[1], 1);
        ::signal(SIGPIPE, SIG_DFL);
        ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(fds[1]);

    long long deadline = monotonic_ms() + static_cast<long long>(timeout_seconds > 0 ? timeout_seconds : 1) * 1000;
    std::string first;     // up to the first line end (and a little past it)
    size_t total = 0;
    bool line_done = false, too_much = false, timed_out = false, reaped = false;
    int status = 0;
    char block[8192];
    for (;;) {
        long long left = deadline - monotonic_ms();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left > 100 ? 100 : left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // The command has ended, but something it left running still
            // holds its output open: what it printed is all there is.
            if (line_done && ::waitpid(pid, &status, WNOHANG) == pid) {
                reaped = true;
                break;
            }
            continue;
        }
        ssize_t n = ::read(fds[0], block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end of its output
        total += static_cast<size_t>(n);
        if (!line_done) {
            first.append(block, static_cast<size_t>(n));
            line_done = first.find('\n') != std::string::npos;
            if (!line_done && first.size() > max_secret_line) line_done = true;  // judged below
        }
        if (total > max_command_output) {
            too_much = true;
            break;
        }
    }
    ::close(fds[0]);
    if (timed_out || too_much) stop_group(pid);
    // After its output ended the command still has until the deadline to exit.
    while (!reaped) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (monotonic_ms() >= deadline && !timed_out) {
            timed_out = true;
            stop_group(pid);
        }
        sleep_ms(10);
    }
    if (timed_out) {
        why = "the password command did not end within " + std::to_string(timeout_seconds) + " seconds: stopped";
        return false;
    }
    if (too_much) {
        why = "the password command printed more than " + std::to_string(max_command_output) + " bytes: stopped";
        return false;
    }
    if (WIFSIGNALED(status)) {
        why = "the password command was ended by signal " + std::to_string(WTERMSIG(status));
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the password command failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        return false;
    }
    return take_first_line(first, line, why, "the password command");
}

bool first_line_of_private_file(const char* path, std::string& line, std::string& why)
{
    line.clear();
    std::string name = std::string("the password file '") + path + "'";
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = name + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    // The checks are made on the file that was opened, not on a name that
    // could point elsewhere by the time it is read.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = name + " is not a regular file";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = name + " may be read or written by others (mode " + mode + "): refused; make it private (chmod 600)";
        return false;
    }
    std::string text;
    char block[8192];
    while (text.size() <= max_secret_line) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(block, static_cast<size_t>(n));
        if (text.find('\n') != std::string::npos) break;
    }
    ::close(fd);
    return take_first_line(text, line, why, name.c_str());
}
