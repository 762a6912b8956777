/*
 * Decides which configuration file a call reads and how far it is trusted. locate_config_file or
 * name_config_file fills call.config_file and the current-folder flag, and refuse_untrusted_config
 * may then empty the name. config_may_start_program reads the flag whenever a program keyword
 * comes up.
 */
#include "engine/options/config_location.h"

#include <string>

#include "base/text_stream.h"
#include "engine/options/option_state.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/user_files.h"

namespace {

const char* const current_folder_file = "tavrin.txt";

}  // namespace

void locate_config_file(CallState& call)
{
    // Cleared first, so only the current-folder branch below leaves the flag at 1.
    call.config_in_current_folder = 0;
    if (const char* named = get_env("TAVRIN_CONFIG")) {
        call.config_file = expand_home(string(named));
        return;
    }
    if (file_exists(current_folder_file)) {
        call.config_file = current_folder_file;
        call.config_in_current_folder = 1;
        return;
    }
    call.config_file = user_config_file();
}

void name_config_file(CallState& call, const string& name)
{
    call.config_file = expand_home(name);
    call.config_in_current_folder = 0;
}

void refuse_untrusted_config(CallState& call)
{
    if (call.config_file.empty()) return;
    std::string why = untrusted_file_reason(call.config_file.c_str());
    if (why.empty()) return;
    error_stream << "WARNING: the configuration file '" << call.config_file << "' is not read: " << why.c_str()
                 << "\r\n";
    // With the name emptied, the early return above fires on any later call, and the
    // current-folder flag is dropped with it.
    call.config_file.clear();
    call.config_in_current_folder = 0;
}

bool config_may_start_program(const CallState& call, const char* keyword)
{
    if (!call.config_in_current_folder) return true;
    error_stream << "WARNING: " << keyword << " in " << call.config_file
                 << " of the current folder is not used: a file found there starts no program; name it with "
                    "TAVRIN_CONFIG or -config: to let it\r\n";
    return false;
}
