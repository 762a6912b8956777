// International domain names (IDNA 2008): a domain with non-ASCII labels
// travels as its A-labels ("bücher.example" as "xn--bcher-kva.example")
// wherever only ASCII may stand: in DNS questions, and in addresses for a
// mail server or a header that takes no UTF-8.
#pragma once

#include <string>

// Whether the text holds a byte above 127.
bool has_non_ascii(const std::string& text);

// The domain (UTF-8) with its labels as A-labels; an ASCII domain comes
// back unchanged. False when it is not a valid international name.
bool domain_to_ascii(const std::string& domain, std::string& ascii);

// The address with its domain (after the last '@') as A-labels; the local
// part stays as it is. False when the domain is not a valid name.
bool address_to_ascii(const std::string& address, std::string& ascii);

// Whether the part of the address before its last '@' holds non-ASCII
// bytes: such an address can only travel where UTF-8 is allowed.
bool local_part_is_utf8(const std::string& address);
