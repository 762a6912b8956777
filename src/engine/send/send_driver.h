// The send driver.
#pragma once

#include "engine/core/run_state.h"
#include "engine/options/option_state.h"

// 0 when the message (or ETRN) was handled, 1 after any failure; timeout
// ("-tmo:", in seconds) is the name and directory servers'.
int send_mail(const OptionState& o, RunState& run, int timeout);
