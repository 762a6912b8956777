// Where a password can come from besides the command line: the first line
// a command prints, or the first line of a file that only its owner may
// read. Both are bounded: the line, the output read, the time waited.
#pragma once

#include <cstddef>
#include <string>

// The longest first line taken (an access token is a few kilobytes).
constexpr size_t max_secret_line = 65536;
// The most output of a command read before it is stopped.
constexpr size_t max_command_output = 1u << 20;

// Runs command with "/bin/sh -c" (standard input /dev/null, standard error
// passed on) and takes the first line of its standard output, without its
// line end (LF or CR LF). The rest of the output is read and dropped.
// False, with the reason in why, when the command cannot be started, exits
// with a status other than 0 or by a signal, prints an empty first line or
// nothing, prints a first line longer than max_secret_line or more than
// max_command_output bytes, or has not ended after timeout_seconds; a
// command that is stopped is killed with its whole process group.
bool first_line_of_command(const char* command, int timeout_seconds, std::string& line, std::string& why);

// The first line of the file at path, without its line end. False, with
// the reason in why, when the file cannot be opened, is not a regular file,
// may be read or written by its group or others (any of the mode bits 077),
// holds an empty first line or nothing, or a first line longer than
// max_secret_line.
bool first_line_of_private_file(const char* path, std::string& line, std::string& why);
