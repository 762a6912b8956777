// The HTTP proxy lines of the configuration file, read on every repetition
// whether or not the rest of the file is used.
#pragma once

#include "engine/options/option_state.h"

void read_proxy_settings(OptionState& o);
