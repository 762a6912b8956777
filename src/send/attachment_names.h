// The header lines that name an attachment part. An ASCII name is a quoted
// string, as always. A name with 8-bit bytes goes in RFC 2231 form in the
// disposition ("filename*=utf-8''..."), and as RFC 2047 words in the
// type's "name=" for readers that know only those. No line passes 78
// characters: a parameter that would goes on a line of its own, and a
// name too long even for that goes as RFC 2231 continuations
// ("filename*0*=", "filename*1*=" ...), which readers join again.
#pragma once

#include <string>

// The Content-Type line (without its line end): type (with any parameters
// of its own, such as a charset), the name, and "type=Binary" when binary.
std::string attachment_type_line(const std::string& type, const std::string& name, const char* charset,
                                 bool binary);

// The Content-Disposition line (without its line end): kind ("inline" or
// "attachment") and the file name.
std::string attachment_disposition_line(const char* kind, const std::string& name, const char* charset);
