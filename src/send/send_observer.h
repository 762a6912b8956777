// Told what a transport's server said to each recipient and to each
// message, as the transport learns it: a run that reports its outcome in
// another form (the JSON record) listens here, and the transports carry on
// as before. The reply line of the answer is in the transport's reply
// buffer when it is told.
#pragma once

#include <string>

class TpClient;

class SendObserver {
public:
    virtual ~SendObserver() = default;
    // The answer to one recipient: result as the transport's read_reply
    // gave it (above 0 accepted).
    virtual void recipient(TpClient& transport, const std::string& address, int result) = 0;
    // The answer to one message's text: result as above; the bytes the
    // composer wrote are in the transport's message_bytes.
    virtual void message_sent(TpClient& transport, int result) = 0;
};
