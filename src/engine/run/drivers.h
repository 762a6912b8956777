// The send and receive drivers and the special modes that engine_main runs.
#pragma once

#include "engine/core/run_state.h"
#include "engine/options/option_state.h"

// process gives the time-out ("-tmo:") and, for the web pages, "-config".
int send_driver(const OptionState& o, RunState& run, const ProcessState& process);
// changed takes what the run changes of the options (RunFields).
int receive_driver(const OptionState& o, RunFields& changed, RunState& run, const ProcessState& process);
