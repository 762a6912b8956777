/*
 * Handles the options read before the run loop from a small table, in which each entry has a name,
 * an apply function given the text after the name, and help text. read_prepass_options matches
 * every argument against the table, and "-osver" only sets a flag that prints the version once all
 * arguments are read.
 */
#include "engine/run/prepass_options.h"

#include <cstring>

#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/options/option_state.h"
#include "platform/environment.h"
#include "platform/os_version.h"

const PrePassOption prepass_options[] = {
    {"-meter:", [](const char* rest, bool&) { call_state().meter_file = unquote(rest, '"'); },
     {"file", "file rewritten with the progress of a transfer"}},
    {"-free", [](const char*, bool&) { detach_console(); },
     {"", "detach from the console (does nothing here)"}},
    {"-osver", [](const char*, bool& want_version) { want_version = true; },
     {"", "write the operating system's version line"}},
};

const size_t prepass_option_count = sizeof prepass_options / sizeof prepass_options[0];

void read_prepass_options(int argc, const char* const* argv)
{
    bool want_version = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i] ? argv[i] : "";
        for (const PrePassOption& option : prepass_options) {
            size_t n = std::strlen(option.name);
            // A name ending in ':' compares only its own length, so "-meter:log.txt" matches with
            // rest "log.txt"; any other name must equal the whole argument, and rest is then the
            // empty tail.
            bool prefix = option.name[n - 1] == ':';
            if (prefix ? std::strncmp(arg, option.name, n) != 0 : std::strcmp(arg, option.name) != 0) continue;
            option.apply(arg + n, want_version);
            // Only the first matching entry applies to an argument.
            break;
        }
    }
    OsVersion version;
    // When the version cannot be read, nothing is printed.
    if (want_version && read_os_version(version))
        report_stream << "Major: " << version.major << ", Minor: " << version.minor
                      << ", Platform: " << version.platform_id << "\r\n";
}
