// Files the user keeps for the program: "~/" in a path, the configuration
// folder, and whether a file may be trusted to say what the program does.
#pragma once

#include <string>

#include "base/text_string.h"

// "~/rest" becomes $HOME/rest; any other path, or no HOME, stays as it is.
string expand_home(const string& path);

// $XDG_CONFIG_HOME/tavrin/tavrin.txt, else $HOME/.config/tavrin/tavrin.txt;
// empty when neither variable is set.
string user_config_file();

// Why the file may not be trusted: it belongs to neither the user nor root,
// or group or others may write it. Empty when it may be read (or when it
// cannot be opened: a missing file is simply not read).
std::string untrusted_file_reason(const char* path);
