// The early options: read by engine_main before the configuration file.
#pragma once

#include <cstddef>

#include "base/text_string.h"
#include "engine/options/option_help.h"
#include "engine/options/option_state.h"

struct EarlyOption {
    const char* name;  // matched by prefix
    bool switches_config;
    void (*apply)(OptionState& o, ProcessState& process, const string& value, const char* raw);
    Help help;
};

extern const EarlyOption early_options[];
extern const size_t early_option_count;

// Reads v[1] ... v[n-1] for the early options and switches the
// use-configuration flag on where an element calls for it.
void read_early_options(OptionState& o, ProcessState& process, int argc, const char* const* argv);
