// "-passcmd:" and "-passfile:" (PASSCMD, PASSFILE): the password of the run
// from a command or a private file, so it never stands on a command line.
#pragma once

#include "engine/options/option_state.h"

// Replaces o.pass with the first line of "-passcmd:"'s output, else of the
// "-passfile:" file, when one is set: true. False, with the reason on the
// error stream, when that source gives no password.
bool take_password_from_source(OptionState& o, int timeout_seconds);
