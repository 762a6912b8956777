// Which configuration file a call reads, and whether it may be trusted.
#pragma once

#include "base/text_string.h"

struct CallState;

// TAVRIN_CONFIG when it is set; else tavrin.txt of the current folder when
// there is one; else the user's own ($XDG_CONFIG_HOME/tavrin/tavrin.txt, or
// ~/.config/tavrin/tavrin.txt). "~/" is expanded.
void locate_config_file(CallState& call);

// "-config:": the file named on the command line.
void name_config_file(CallState& call, const string& name);

// A file that belongs to neither the user nor root, or that group or others
// may write, is not read: a warning names it and why, and the call reads no
// configuration file.
void refuse_untrusted_config(CallState& call);

// Whether a keyword that starts a program (PASSCMD, DIALER, CONNECT,
// DISCONNECT, PGP) may be used; a file found only in the current folder may
// not, and a warning says how to name it instead.
bool config_may_start_program(const CallState& call, const char* keyword);
