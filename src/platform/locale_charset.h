// The character set of the user's locale (LC_CTYPE from the environment),
// as a MIME charset name: the label for text the user typed or saved.
#pragma once

#include <string>

// The MIME name of the locale's character set ("utf-8", "iso-8859-1", ...);
// "us-ascii" for the C and POSIX locales.
std::string locale_charset();

// The MIME name of a codeset as nl_langinfo(CODESET) gives it.
std::string mime_charset_name(const char* codeset);
