// How the values of header lines are written: text as it is when it is
// ASCII (or may stand as UTF-8), else as encoded words; addresses with
// their display name encoded as a phrase, their address never encoded,
// and an international domain as its A-labels where UTF-8 may not stand.
// Folding into lines and words of the allowed length is header_folding's.
#pragma once

#include <string>

struct HeaderStyle {
    const char* charset = "us-ascii";
    bool encode = true;  // encoded words for 8-bit text ("-eh")
    bool utf8 = false;   // the message may carry UTF-8 headers (RFC 6532)
};

// A text value: Subject, Organization, Sensitivity.
std::string header_text(const HeaderStyle& style, const std::string& text);

// One address entry: "Name <a@b>", "\"Last, First\" <a@b>", "a@b (comment)"
// or "a@b". An entry that is ASCII and needs nothing stays byte for byte.
std::string header_address(const HeaderStyle& style, const std::string& entry);

// The text as one encoded word whose Q text is safe in a phrase: every byte
// but letters, digits and !*+-/ is escaped (RFC 2047 section 5).
std::string phrase_word(const char* charset, const std::string& text);

// A display name as a phrase: its plain ASCII words as they are, each run
// of other words as one encoded word. Readers disagree on the blank
// between two adjacent encoded words (RFC 2047 drops it; Python's email
// package keeps it), so a plain word between them keeps every reader right
// wherever the name has one.
std::string phrase_words(const char* charset, const std::string& text);
