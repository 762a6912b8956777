// The web-mail option reader.
#pragma once

#include <cstddef>

#include "engine/options/option_table.h"

// Does nothing unless argv[1] begins with "-cgi". Returns 1 to let the run
// go on, 0 when the request is refused.
int read_web_options(const OptionTarget& target, int argc, const char* const* argv);

// The names of the request's tokens, in the order they are tried.
size_t web_token_count();
// Null past the last one.
const char* web_token_name(size_t i);
