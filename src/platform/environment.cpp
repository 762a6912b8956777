/*
 * Thin wrappers over POSIX and C library calls for environment variables, shell commands, terminal
 * checks, a monotonic clock and sleeping.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

const char* get_env(const char* name) { return std::getenv(name); }

int run_command(const char* command_line) { return std::system(command_line); }

bool is_terminal(std::FILE* stream) { return stream && ::isatty(::fileno(stream)) == 1; }

long long monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds are truncated to whole milliseconds: 1 s plus 999,999,999 ns gives 1999.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(unsigned long milliseconds)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // nanosleep writes the time left back into ts, so after a signal the loop sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void detach_console() {}
