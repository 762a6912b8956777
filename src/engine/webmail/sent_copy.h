// The copy of a message sent from the web mail, kept in the user's Sent
// folder: the mailbox the server marks \Sent (RFC 6154), else one named
// Sent. Without either no copy is kept.
#pragma once

#include <string>

#include "base/lists.h"
#include "base/text_string.h"
#include "engine/options/option_state.h"

struct RunState;

// The Sent folder among the listed names: sent_mailbox when the server
// marked one, else a name that is "Sent" (any case); empty when neither.
std::string sent_folder(const std::string& sent_mailbox, List<string>& names);

// Appends message (as it was sent) to the Sent folder of the request's
// IMAP account. A copy that cannot be kept is said on the page; the
// message went all the same. Does nothing for POP3. Gives the line it
// wrote (empty when it wrote none).
std::string keep_sent_copy(const OptionState& o, RunState& rs, int timeout, const std::string& message);
