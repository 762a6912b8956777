// The main option reader: every option but the early ones, tried in the
// table's order; the first that matches applies.
#pragma once

#include "engine/options/option_table.h"

void read_options(const OptionTarget& target, int argc, const char* const* argv);
