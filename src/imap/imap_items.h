// Reading what callers look for in a parsed response without scanning its
// text: FETCH items, response codes, numbered and SEARCH answers, numbers
// within bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "imap/imap_response.h"

// A number from low to high: true with it in out; false (out untouched) for
// anything else, such as the atom "-3", an atom past 2^32-1, or 0 when low
// is 1.
bool bounded_number(ImapArg value, uint32_t low, uint32_t high, uint32_t& out);

// "* n KEYWORD ..." (EXISTS, RECENT, EXPUNGE, FETCH), keyword compared
// ignoring case: true with n.
bool numbered_response(const ImapResponse& response, std::string_view keyword, uint32_t& n);

// "* n FETCH (...)" with n from 1: the item list, with the message number
// in message; absent for any other response.
ImapArg fetch_items(const ImapResponse& response, uint32_t& message);

// The value after the item called name in a FETCH item list: "UID",
// "RFC822.SIZE", "FLAGS", "BODYSTRUCTURE", "BODY[1.2.MIME]", "BINARY[2]".
// Names are compared ignoring case; a section is named as the server
// answers it (BODY, not BODY.PEEK) and matches with or without its "<n>"
// origin; "BODY[" names the first BODY item whatever its section. Absent
// when the list has no such item.
ImapArg fetch_item(ImapArg items, std::string_view name);

// The response code of a status or continuation response when its first
// word is name ("UIDNEXT", "REFERRAL", "CAPABILITY", "PERMANENTFLAGS"),
// ignoring case; absent otherwise. Its values after the name are
// code[1], code[2]...
ImapArg response_code(const ImapResponse& response, std::string_view name);

// The number after a code's name, as in "[UIDNEXT 5]", within low..high.
bool code_number(const ImapResponse& response, std::string_view name, uint32_t low, uint32_t high,
                 uint32_t& out);

// "* SEARCH n n ..." or "* SORT n n ..." (keyword as given): every result,
// each from 1 to 2^32-1, at most max_results of them. A trailing list (the
// "(MODSEQ n)" of CONDSTORE) is passed over. False, with out emptied, for
// another response, a 0, a value that is not such a number, or too many.
bool search_results(const ImapResponse& response, std::string_view keyword, size_t max_results,
                    std::vector<uint32_t>& out);
