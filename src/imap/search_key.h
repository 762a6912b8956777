// A search key ("-search:") as SEARCH and SORT take it: ASCII goes as it is;
// a key with 8-bit bytes (UTF-8 text) is searched with the charset UTF-8,
// and each of its words that holds such bytes goes as a quoted string, never
// as an atom (which may only be ASCII).
#pragma once

#include <string>

// The key to send; utf8 says whether it needs "CHARSET UTF-8".
std::string imap_search_key(const std::string& key, bool& utf8);
