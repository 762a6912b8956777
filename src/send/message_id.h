// The Message-ID of a composed message: "<time.random@domain>", unique
// whoever composes at the same moment (RFC 5322 3.6.4).
#pragma once

#include <ctime>
#include <string>

// The left side: the time in seconds, a '.', and 120 random bits as 24
// characters of the base32 alphabet in lower case.
std::string message_id_stamp(time_t now);

// The right side: the domain of the sender's address (as A-labels), else
// the machine's name; never anything but a domain.
std::string message_id_domain(const char* from);
