#include "platform/locale_charset.h"

#include <cctype>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

#include "base/nocase.h"

namespace {

// Codesets whose MIME name is not their own name in lower case.
const struct {
    const char* codeset;
    const char* mime;
} codeset_names[] = {
    {"ANSI_X3.4-1968", "us-ascii"}, {"ASCII", "us-ascii"},     {"UTF8", "utf-8"},
    {"CP1250", "windows-1250"},     {"CP1251", "windows-1251"}, {"CP1252", "windows-1252"},
    {"EUCJP", "euc-jp"},            {"EUCKR", "euc-kr"},        {"SJIS", "shift_jis"},
};

}  // namespace

std::string mime_charset_name(const char* codeset)
{
    if (!codeset || !*codeset) return "us-ascii";
    for (const auto& row : codeset_names)
        if (nocase_compare(codeset, row.codeset) == 0) return row.mime;
    std::string name = codeset;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string locale_charset()
{
    // What setlocale(LC_CTYPE, "") would choose, asked without changing the
    // process's own locale (the library runs inside a host program).
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return "us-ascii";
    std::string name = mime_charset_name(nl_langinfo_l(CODESET, user));
    freelocale(user);
    return name;
}
