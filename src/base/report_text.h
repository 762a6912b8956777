// Values from a server or a message on a line of the report or error
// stream: no byte of theirs may end the line, start another, or reach the
// terminal as a control sequence.
#pragma once

#include <cstddef>

#include "base/text_string.h"

// The text with every control character but TAB turned into '?': C0 (a
// CR or LF too), DEL, and C1 both as UTF-8 (U+0080 to U+009F) and as a
// single byte 0x80 to 0x9F that is not part of a UTF-8 sequence (text in
// an 8-bit character set, where 0x9B is the terminal's CSI). Every other
// byte stays as it is, UTF-8 or not.
string report_safe(const char* text, size_t length);
string report_safe(const char* text);
string report_safe(const string& text);

// A reply line as a server sent it: the same, but its own line end (CR LF
// or LF at the very end) is kept.
string report_safe_reply(const char* reply);
