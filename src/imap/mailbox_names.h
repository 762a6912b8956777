// Mailbox names in IMAP's modified UTF-7: printable ASCII stands for
// itself ('&' as "&-"), every other character goes as UTF-16 in base64 with
// ',' for '/', between '&' and '-'. Names are UTF-8 everywhere else.
#pragma once

#include <string>

// A UTF-8 name in modified UTF-7. Bytes that are not UTF-8 are taken as
// Latin-1 characters, so every name has a form the server accepts.
std::string mailbox_to_imap(const std::string& utf8);
// A name for a command: in modified UTF-7, unless it is already (ASCII that
// reads as modified UTF-7 with encoded characters, as an earlier listing
// showed it), so names scripts kept still work. A name with a line end is
// given back as it is, for the command to refuse.
std::string mailbox_for_command(const std::string& name);
// A name as the server gives it, in UTF-8; false (out untouched) when it is
// not well-formed modified UTF-7, so the caller can show it as it came.
bool mailbox_from_imap(const std::string& imap, std::string& utf8);
