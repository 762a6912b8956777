// Values written into IMAP commands.
#pragma once

#include <string>

// A value as an IMAP quoted string: between double quotes, with '"' and
// '\' escaped, so a name can never end the string or start a command.
std::string imap_quoted(const char* value);
