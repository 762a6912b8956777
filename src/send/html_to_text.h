// The plain-text form of an HTML text, with CR LF line ends.
#pragma once

#include <cstddef>

#include "base/text_string.h"

// Character references (named ones of a small table, decimal and
// hexadecimal ones) are decoded in text and in attribute values; a
// numeric one above ASCII becomes UTF-8 when charset is "utf-8", the byte
// when it is "iso-8859-1" and the code fits, and otherwise stays as
// written, so the text always matches the charset that labels it.
string html_to_text(const char* html, size_t length, const char* charset = "us-ascii");
