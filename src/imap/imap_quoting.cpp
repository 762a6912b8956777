/*
 * A null value is quoted as empty, so the result always has both quotes.
 */
#include "imap/imap_quoting.h"

std::string imap_quoted(const char* value)
{
    std::string out = "\"";
    for (const char* p = value ? value : ""; *p; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + "\"";
}
