/*
 * Converts UTF-8 domains, and the domain part of mail addresses, to ASCII through libidn2.
 * Pure-ASCII input is passed through unchanged, and local parts are checked for non-ASCII bytes.
 */
#include "base/domain_names.h"

#include <cstdlib>
#include <idn2.h>

bool has_non_ascii(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) > 127) return true;
    return false;
}

bool domain_to_ascii(const std::string& domain, std::string& ascii)
{
    if (!has_non_ascii(domain)) {
        ascii = domain;
        return true;
    }
    char* converted = nullptr;
    int r = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    // On failure ascii is left untouched.
    if (r != IDN2_OK || !converted) {
        idn2_free(converted);
        return false;
    }
    ascii = converted;
    idn2_free(converted);
    return true;
}

bool address_to_ascii(const std::string& address, std::string& ascii)
{
    // The split is at the last '@'; text without any '@' is returned whole.
    size_t at = address.rfind('@');
    if (at == std::string::npos) {
        ascii = address;
        return true;
    }
    std::string domain;
    if (!domain_to_ascii(address.substr(at + 1), domain)) return false;
    ascii = address.substr(0, at + 1) + domain;
    return true;
}

bool local_part_is_utf8(const std::string& address)
{
    size_t at = address.rfind('@');
    return has_non_ascii(at == std::string::npos ? address : address.substr(0, at));
}
