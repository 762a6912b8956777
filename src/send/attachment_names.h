// The file name parameters of an attachment part. An ASCII name is a
// quoted string, as always. A name with 8-bit bytes goes in RFC 2231 form
// in the disposition ("filename*=utf-8''..."; split into "filename*0*=",
// "filename*1*=" ... when long), and as RFC 2047 words in the type's
// "name=" for readers that know only those.
#pragma once

#include <string>

// The "name=..." parameter of the Content-Type line; the encoded form
// starts with a fold of its own.
std::string type_name_parameter(const std::string& name, const char* charset);

// The "filename..." parameters of the Content-Disposition line with the
// "; " before them, written after "Content-Disposition: <kind>"
// (prefix_length characters); the long form carries its own folds.
std::string disposition_name_parameters(const std::string& name, const char* charset, size_t prefix_length);
