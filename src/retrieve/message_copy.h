// Whoever keeps a message as it came (a mail store) is handed its bytes as
// the reader feeds them to the parser, its framing already off: the
// reader's memory then does not decide what the copy can hold.
#pragma once

#include <cstddef>

class MessageCopy {
public:
    virtual ~MessageCopy() = default;
    // A message's bytes begin (the last one's, if unfinished, are dropped).
    virtual void message_begins() = 0;
    virtual void message_bytes(const char* bytes, size_t length) = 0;
};
