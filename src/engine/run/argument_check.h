// Looks at the whole command line before anything runs: an argument that no
// reader takes is a mistake to be named, never a word to pass over.
#pragma once

#include <string>
#include <vector>

enum class ArgumentsAsk { run, help, version, unknown };

// What v[1] ... v[n-1] ask for: help ("-h", "--help") or the version
// ("--version") wherever they stand, else a stop at the first argument that
// is no option ("unknown option '-tsl' (did you mean '-tls'?)" in message),
// else the run. A web-mail request (v[1] begins with "-cgi") is the web
// reader's to judge.
ArgumentsAsk check_arguments(int argc, const char* const* argv, std::string& message);

// The option nearest to the argument by edit distance (a swap of two
// neighbours counts as one), when it is close enough to be a typing slip;
// else empty.
std::string nearest_option(const char* arg);

// A word the command line takes: an option of the early, pre-pass or main
// reader, or one without a row ("-config", "-h", "--help", "--version").
struct CommandLineWord {
    const char* name;      // ending in ':': a prefix with a value after it
    const char* argument;  // what the value is ("file"); "" or null when none is said
};

// Every such word in the order the readers try them; a name may come twice.
std::vector<CommandLineWord> command_line_words();
