// Hands the options to the client objects: the current transport's
// connection and composition settings, and the SMTP client's own.
#pragma once

#include <cstdio>

#include "engine/core/run_state.h"
#include "engine/options/option_state.h"
#include "send/smtp_client.h"
#include "send/tp_client.h"

void configure_transport(const OptionState& o, const ProcessState& process, TpClient& transport);
void configure_smtp(const OptionState& o, const ProcessState& process, SmtpClient& smtp);
// Standard error, when the run shows progress there: a terminal that the
// program echoes its error stream to, and no "-q" or web mail; else null.
std::FILE* progress_terminal(const OptionState& o);
// Both, for the run's current transport and its SMTP client, and the
// progress line of the transports.
void configure_clients(const OptionState& o, const ProcessState& process, RunState& run);
