#include "engine/options/config_precedence.h"

#include <cstring>

#include "base/text_utils.h"
#include "engine/options/early_options.h"
#include "engine/options/option_state.h"

namespace {

void apply_early_again(OptionTarget t, const char* arg, const char* name)
{
    for (size_t i = 0; i < early_option_count; ++i)
        if (std::strcmp(early_options[i].name, name) == 0) {
            const char* rest = arg + std::strlen(name);
            early_options[i].apply(t.o, t.process, unquote(rest, '"'), rest);
        }
}

void forget_password(OptionState& o)
{
    o.pass.clear();
    o.passcmd.clear();
    o.passfile.clear();
}

struct CommandLineWins {
    const char* option;  // ending in ':': a prefix, else the whole argument
    void (*apply)(const OptionTarget& t, const char* arg, const char* name);
};

const CommandLineWins rows[] = {
    {"-host:", [](const OptionTarget& t, const char* arg, const char* name) { apply_early_again(t, arg, name); }},
    {"-port:", [](const OptionTarget& t, const char* arg, const char* name) { apply_early_again(t, arg, name); }},
    {"-pass:", [](const OptionTarget& t, const char*, const char*) { forget_password(t.o); }},
    {"-passcmd:", [](const OptionTarget& t, const char*, const char*) { forget_password(t.o); }},
    {"-passfile:", [](const OptionTarget& t, const char*, const char*) { forget_password(t.o); }},
    {"-ssl", [](const OptionTarget& t, const char*, const char*) { t.o.ssl = t.o.tls = 0; }},
    {"-tls", [](const OptionTarget& t, const char*, const char*) { t.o.ssl = t.o.tls = 0; }},
};

bool matches(const char* name, const char* arg)
{
    size_t n = std::strlen(name);
    return name[n - 1] == ':' ? std::strncmp(arg, name, n) == 0 : std::strcmp(arg, name) == 0;
}

}  // namespace

void keep_command_line_settings(const OptionTarget& target, int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i] ? argv[i] : "";
        for (const CommandLineWins& row : rows)
            if (matches(row.option, arg)) row.apply(target, arg, row.option);
    }
}
