// Text for a man(7) page: what the formatter would otherwise take as a
// request, an escape or a hyphen is written so that it prints as itself.
#pragma once

#include <string>

// Plain text: a backslash becomes \e, a dash that starts a word (an option
// name) becomes \-, and a line that would begin with '.' or '\'' is guarded.
std::string roff_text(const std::string& text);

// Bold name and italic argument, joined as the reader takes them: "-to:"
// and "address" give \fB\-to:\fIaddress\fR; a keyword gets a blank between.
std::string roff_term(const std::string& name, const std::string& argument, bool blank_between);
