// The options engine_main reads once per call, before its run loop:
// "-meter:", "-free" and "-osver".
#pragma once

#include <cstddef>

#include "engine/options/option_help.h"

struct PrePassOption {
    const char* name;  // a name ending in ':' matches by prefix, others exactly
    void (*apply)(const char* rest, bool& want_version);
    Help help;
};

extern const PrePassOption prepass_options[];
extern const size_t prepass_option_count;

// Reads v[1] ... v[n-1] for them; with "-osver" the version line follows.
void read_prepass_options(int argc, const char* const* argv);
