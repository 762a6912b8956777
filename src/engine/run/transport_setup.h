// Hands the options to the client objects: the current transport's
// connection and composition settings, and the SMTP client's own.
#pragma once

#include "engine/core/run_state.h"
#include "engine/options/option_state.h"
#include "send/smtp_client.h"
#include "send/tp_client.h"

void configure_transport(const OptionState& o, const ProcessState& process, TpClient& transport);
void configure_smtp(const OptionState& o, const ProcessState& process, SmtpClient& smtp);
// Both, for the run's current transport and its SMTP client.
void configure_clients(const OptionState& o, const ProcessState& process, RunState& run);
