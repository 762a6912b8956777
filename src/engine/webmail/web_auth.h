// HTTP Basic authorization of web-mail requests ("-auth").
#pragma once

#include "base/text_string.h"
#include "engine/options/option_state.h"

// The base64 token of a Basic authorization: the text before the first ':'
// becomes the user name, the rest the password. False without a ':'.
bool decode_basic_credentials(const char* token, string& user, string& password);

// Checks the request's authorization and takes its credentials (into user
// and pass); false after a status page was written (the run then ends with 1).
bool check_web_authorization(const OptionState& o, RunFields& run);

// After the mail server refused the browser's credentials: the answer
// becomes a 401 that asks for them again (while the head is open).
void ask_for_credentials_again(const OptionState& o);
