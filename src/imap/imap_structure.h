// The body structure of an IMAP message: the BODYSTRUCTURE value of a FETCH
// answer turned into a flat list of parts, each numbered the way BODY[...]
// names it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/lists.h"
#include "base/text_string.h"
#include "imap/imap_response.h"

// One body part. Strings are empty when the server left the field out (or
// sent NIL), except encoding, which is kept as sent ("NIL" for NIL).
struct imap_part {
    string part_number;   // "TEXT" (the top multipart), "1", "1.2", ...
    string content_type;  // type and subtype joined by '/', as the server wrote them
    string content_id;
    string description;
    string charset;       // the first parameter pair, when it is "charset"
    string encoding;      // as sent, possibly "NIL"
    string name;          // the first parameter pair, when it is "name"
    string type;          // the first parameter pair, when it is "type"
    string disposition;   // the disposition type: "ATTACHMENT", "inline", ...
    string filename;      // the disposition's first parameter pair, when it is "filename"
    double size = 0;      // octets
    double lines = 0;     // text and message parts
    int32_t depth = 0;    // lists around the part in the structure (1: the outer one)
};

// Empties parts and fills it from body, the list after BODYSTRUCTURE (or
// BODY) in a FETCH answer. Parts come in the order of the message, each
// multipart in front of its own parts:
//   a single part                        "1"
//   multipart/alternative: text, html    "TEXT", "1", "2"
//   multipart/mixed: alternative, image  "TEXT", "1", "1.1", "1.2", "2"
// A message/rfc822 part is one part: its envelope and inner structure are
// passed over. A multipart that holds no part is left out. Only the fields
// above are kept; other parameters and extension data are passed over.
// Strings may come as literals. At most max_structure_parts parts; the
// depth is what the parser allowed.
constexpr size_t max_structure_parts = 10000;
void structure_parts(ImapArg body, List<imap_part>& parts);

// The same from the text of a structure as a server writes it, read by the
// IMAP parser inside a FETCH answer made around it: false (parts empty)
// when the text is not one value the parser accepts.
bool parse_structure(std::string_view text, List<imap_part>& parts);
