// "-dkim:" and DKIM: the keys every message of the run is signed with,
// read before anything is sent.
#pragma once

#include "engine/options/option_state.h"
#include "send/tp_client.h"

// Reads each key the options name into the transport's composer (in the
// order given). False, with the reason on the error stream, when one
// cannot be used: the run then sends nothing, rather than unsigned mail.
bool load_dkim_keys(const OptionState& o, TpClient& transport);
