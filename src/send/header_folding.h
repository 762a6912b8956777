// Header lines of at most 78 characters (RFC 5322 2.1.1): a longer line is
// folded before a blank. A line with encoded words keeps to 76 characters,
// and no encoded word is longer than 75: a longer one is split into
// several words. A single word longer than a line stands on a line of its
// own, which may not pass what mail allows (998 bytes before the line
// end); a line that cannot be folded so is refused.
#pragma once

#include <string>

constexpr size_t max_header_line = 998;
constexpr size_t fold_width = 78;

// Appends the line (given without its line end), folded where needed and
// ended with CR LF, to out; false, with out unchanged, when it cannot be
// folded.
bool fold_header_line(const std::string& line, std::string& out);

// A value made safe to stand in a header line: every run of CR and LF (and
// every NUL) becomes one blank, so a value can never end its line and start
// a header, or a body, of its own.
std::string without_line_ends(const std::string& value);

// A parameter value as a quoted string: without line ends, and with '"'
// and '\\' escaped.
std::string quoted_parameter(const std::string& value);
