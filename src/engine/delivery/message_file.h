// The message description file reader ("-import", "-relay", "-t").
#pragma once

#include <string>

#include "base/text_string.h"
#include "engine/options/option_state.h"

struct DirectoryRecipients;
struct RunState;

struct MessageFileOutcome {
    int sent = 0;     // messages sent
    int refused = 0;  // messages that failed their checks (no from, to or body)
    int failed = 0;   // messages whose sending failed
    // Every message described went out, and there was one.
    bool all_sent() const { return sent > 0 && refused == 0 && failed == 0; }
};

// Sends the messages the text describes (relay: the one message it is)
// through the run's current transport; timeout ("-tmo:", in seconds) is
// the name server's.
// to, cc and bcc replace what the descriptions name; after that, the
// directory's addresses go to each description whose To (or Cc, Bcc: the
// field they go to) is empty.
MessageFileOutcome read_message_file(const OptionState& o, RunState& run, int timeout, bool relay,
                                     const std::string& text, int count, const string& to, const string& cc,
                                     const string& bcc, const DirectoryRecipients& directory);
