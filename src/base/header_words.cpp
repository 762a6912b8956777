/*
 * Returns text unchanged when encoding is off or no byte exceeds 127. Otherwise it Q-encodes the
 * text from column 1 in header mode and wraps it as one encoded word, followed by any unencoded
 * rest after a '<'.
 */
#include "base/header_words.h"

#include <cstring>
#include <string>

#include "base/base64.h"
#include "base/quoted_printable.h"

string encode_header_text(const char* charset, bool enabled, const char* text, bool address_mode)
{
    if (!text) return string();
    bool eight_bit = false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p > 127) eight_bit = true;
    if (!enabled || !eight_bit) return string(text);
    int column = 1;
    string rest;
    string encoded = encode_quoted_printable(column, text, std::strlen(text), true, address_mode, rest);
    return string("=?") + (charset ? charset : "") + "?Q?" + encoded + "?=" + rest;
}
