// The receive driver: connect the current reader, report the count, walk
// the selected messages, show them through the view, disconnect.
#pragma once

#include "engine/options/option_state.h"

class ReceiveView;
struct RunState;

// 0 after a run that did all it was asked, 1 after a failure; the message
// count with "-xit". changed takes what the run changes of the options
// (the fields of each message, the list server's post, a typed password);
// timeout is "-tmo:", in seconds.
int receive_mail(const OptionState& o, RunFields& changed, RunState& run, int timeout, ReceiveView& view);
