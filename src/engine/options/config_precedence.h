// What the command line says of the server, the account and TLS wins over
// the configuration file, so that a file cannot send the credentials given
// on the command line elsewhere than the command line says.
#pragma once

#include "engine/options/option_table.h"

// Called between the configuration file and the main options: where the
// command line gives a password ("-pass:", "-passcmd:", "-passfile:") or a
// TLS mode ("-ssl", "-tls"), the file's are dropped before the options set
// theirs. (The server keywords give way to "-host:" and "-port:" as they
// are read: config_keywords.cpp.)
void keep_command_line_settings(const OptionTarget& target, int argc, const char* const* argv);
