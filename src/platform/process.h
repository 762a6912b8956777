// Running a program with an argument vector: no shell reads the words, so a
// word is handed over as it is, whatever bytes it holds. The caller waits
// for the program to end.
#pragma once

#include <string>
#include <vector>

// Where one of the program's standard streams goes.
struct ChildStream {
    enum Kind { inherit, null, descriptor } kind = inherit;
    int fd = -1;  // with descriptor: a descriptor of the caller's

    static ChildStream to_null() { return {null, -1}; }
    static ChildStream to(int fd) { return {descriptor, fd}; }
};

struct ChildStreams {
    ChildStream in, out, err;
};

// How a program ended.
struct ProgramEnd {
    bool started = false;  // false: it could not be run (why says so)
    int exit_status = -1;  // 0..255 when it exited
    int signal = 0;        // the signal that ended it, else 0
    std::string why;

    bool succeeded() const { return started && signal == 0 && exit_status == 0; }
};

// A new file for a program's output, mode 0600: refused when anything of
// that name is there, a symbolic link too. Closed by the destructor; the
// program gets its own copy of the descriptor.
class NewOutputFile {
public:
    NewOutputFile() = default;
    ~NewOutputFile();
    // False, with errno set, when it was not made.
    bool create(const char* path);
    NewOutputFile(const NewOutputFile&) = delete;
    NewOutputFile& operator=(const NewOutputFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Runs argv[0] (looked for in PATH when it holds no '/') with argv as its
// arguments and waits until it ends. Its signal mask is empty and SIGPIPE
// has its default action, whatever the caller does with them.
ProgramEnd run_program(const std::vector<std::string>& argv, const ChildStreams& streams = ChildStreams());

// The shell, for a command the user wrote in full: "/bin/sh -c command
// sh args...". Whatever args hold, the shell sees them only as "$1", "$2"...
std::vector<std::string> shell_command(const std::string& command, const std::vector<std::string>& args);
