// The receive driver: connect the current reader, report the count, walk
// the selected messages, show them through the view, disconnect.
#pragma once

class ReceiveView;

// 0 after a run that did all it was asked, 1 after a failure; the message
// count with "-xit".
int receive_mail(ReceiveView& view);
