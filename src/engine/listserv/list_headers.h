// The header lines every copy of a post carries (RFC 2369, RFC 2919, RFC
// 8058): List-Id, List-Post, List-Help, List-Unsubscribe (the mailto: form,
// and the member's one-click link when the web mail's address is set, with
// List-Unsubscribe-Post), Precedence: list and X-Loop naming the list, so
// the list knows its own posts when they come back.
#pragma once

#include <string>

// The List-Id value: the setting (put in <...> when it is not), else the
// list address with its '@' turned into a '.' in <...>.
std::string list_id_value(const std::string& setting, const std::string& list_address);

// The lines (each ended by CR LF, a long List-Unsubscribe folded) for a
// copy; unsubscribe_url empty: the mailto: form alone. A link that would
// make a line longer than 998 bytes is left out.
std::string list_header_lines(const std::string& list_id, const std::string& list_address,
                              const std::string& unsubscribe_url);
