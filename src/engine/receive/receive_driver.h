// The receive driver: connect the current reader, report the count, walk
// the selected messages, show them through the view, disconnect.
#pragma once

#include "engine/options/option_state.h"

class ReadMail;
class ReceiveView;
struct RunState;

// 0 after a run that did all it was asked, 1 after a failure; the message
// count with "-xit". changed takes what the run changes of the options
// (the fields of each message, the list server's post, a typed password);
// timeout is "-tmo:", in seconds.
int receive_mail(const OptionState& o, RunFields& changed, RunState& run, int timeout, ReceiveView& view);

// Connects r to host and port with the options' reader settings (TLS and
// its trust, time-out, tunnel, the ways to log in): the open's result.
int open_configured_reader(ReadMail& r, const OptionState& o, int timeout, const string& host, const string& port);
