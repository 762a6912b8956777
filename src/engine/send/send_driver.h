// The send driver.
#pragma once

#include <string>

#include "engine/core/run_state.h"
#include "engine/options/option_state.h"
#include "send/tp_client.h"

// 0 when the message (or ETRN) was handled, 1 after any failure; timeout
// ("-tmo:", in seconds) is the name and directory servers'.
int send_mail(const OptionState& o, RunState& run, int timeout);

// Sends the message count times through the transport, with a summary line
// for each (none when quiet); false after the first failure.
bool send_with_summary(const OptionState& o, const RunState& run, TpClient& transport, const Envelope& envelope,
                       const std::string& body, int count, bool quiet);

// A real number as the report stream writes one by default ("%g").
std::string format_double(double v);
