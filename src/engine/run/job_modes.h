// The special modes a run may have besides sending and receiving, run in a
// fixed order, each when its option is set (after the web-mail form, which
// engine_main reads first). The result is 0, or 1 when a mode that ran
// failed.
#pragma once

#include "engine/options/option_state.h"

// o: the options of the run; timeout: the seconds a wait may take ("-tmo:").
int run_special_modes(const OptionState& o, int timeout, int argc, const char* const* argv);
