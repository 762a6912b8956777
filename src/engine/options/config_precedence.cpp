/*
 * Clears the configuration file's password or TLS settings wherever the command line gives its
 * own, by scanning argv against a small table of option names.
 */
#include "engine/options/config_precedence.h"

#include <cstring>

#include "engine/options/option_state.h"

namespace {

void forget_password(OptionState& o)
{
    o.pass.clear();
    o.passcmd.clear();
    o.passfile.clear();
}

void forget_tls(OptionState& o) { o.ssl = o.tls = 0; }

struct CommandLineWins {
    const char* option;  // ending in ':': a prefix, else the whole argument
    void (*apply)(OptionState& o);
};

const CommandLineWins rows[] = {
    {"-pass:", forget_password},
    {"-passcmd:", forget_password},
    {"-passfile:", forget_password},
    {"-ssl", forget_tls},
    {"-tls", forget_tls},
};

bool matches(const char* name, const char* arg)
{
    size_t n = std::strlen(name);
    // "-pass:" matches "-pass:x" by prefix, while "-ssl" must equal the whole argument, so "-sslx"
    // clears nothing.
    return name[n - 1] == ':' ? std::strncmp(arg, name, n) == 0 : std::strcmp(arg, name) == 0;
}

}  // namespace

void keep_command_line_settings(const OptionTarget& target, int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        // A null element counts as empty and matches no row.
        const char* arg = argv[i] ? argv[i] : "";
        for (const CommandLineWins& row : rows)
            if (matches(row.option, arg)) row.apply(target.o);
    }
}
