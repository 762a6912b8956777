// The send driver.
#pragma once

#include <string>

#include "engine/core/run_state.h"
#include "engine/options/option_state.h"

// 0 when the message (or ETRN) was handled, 1 after any failure; timeout
// ("-tmo:", in seconds) is the name and directory servers'. With copy, a
// composed message that went is written there as it went (a message file
// or a relay leaves it empty).
int send_mail(const OptionState& o, RunState& run, int timeout, std::string* copy = nullptr);
