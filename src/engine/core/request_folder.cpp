/*
 * Works out the web-mail base path from the environment, and keeps one upload folder per call in
 * the call state. That folder is made in the base at the first request and then reused.
 * remove_upload_folder deletes the plain files in it and then the folder itself, and clears the
 * stored path so a later call makes a new one.
 */
#include "engine/core/request_folder.h"

#include <string>

#include "engine/core/call_state.h"
#include "platform/dir_scan.h"
#include "platform/environment.h"
#include "platform/own_folder.h"
#include "platform/paths.h"
#include "platform/temp_file.h"

string web_default_base_path()
{
    const char* state = get_env("XDG_STATE_HOME");
    // Only an absolute value is used. A relative or unset variable falls through to the next
    // choice.
    if (state && state[0] == '/') return join_path(string(state), "tavrin");
    const char* home = get_env("HOME");
    if (home && home[0] == '/') return join_path(string(home), ".local/state/tavrin");
    return "/var/lib/tavrin";
}

bool web_request_folder(const string& base, string& folder)
{
    CallState& c = call_state();
    if (c.upload_folder.empty()) {
        std::string reason;
        // Only the default base gets the own-folder step. A base named some other way is used as
        // it is given.
        if (base == web_default_base_path()) make_own_folder_path(base.c_str(), reason);
        string made = make_temp_folder_in(base, "tavrin.upload.");
        // An empty result means the folder could not be made. upload_folder stays empty, so the
        // next request tries again.
        if (made.empty()) return false;
        c.upload_folder = made;
    }
    folder = c.upload_folder;
    return true;
}

void remove_upload_folder()
{
    string& folder = call_state().upload_folder;
    if (folder.empty()) return;
    struct Remover {
        const string& folder;
        static void visit(const DirScanEntry& e, void* context)
        {
            const string& dir = static_cast<Remover*>(context)->folder;
            // Only entries that are not directories are removed before remove_folder is called.
            if (!e.is_directory) remove_file(join_path(dir, e.name).c_str());
        }
    } remover{folder};
    scan_directory(folder.c_str(), Remover::visit, &remover);
    remove_folder(folder.c_str());
    // After clearing, a second call returns at the empty check, and web_request_folder makes a
    // fresh folder.
    folder.clear();
}
