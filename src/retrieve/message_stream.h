// The bytes of one message as a reader hands them to the parser, with the
// transport's framing already taken off: the parser never sees a "." line
// or a doubled dot, so every part is decoded alike whatever brought it.
#pragma once

#include <cstdint>

#include "net/sim_sock.h"

class MessageStream {
public:
    virtual ~MessageStream() = default;
    // The next bytes of the message, at most capacity (at least 1): their
    // count; 0 at the message's end; below 0 when the source failed before
    // the end (the message was cut short).
    virtual int read(char* buffer, int capacity) = 0;
};

// Exactly size bytes of a source: a message file, an IMAP literal.
class ExactStream : public MessageStream {
public:
    ExactStream(SimSock& source, uint64_t size) : source_(source), left_(size) {}
    int read(char* buffer, int capacity) override;

private:
    SimSock& source_;
    uint64_t left_;
};

// A POP3 answer: its lines up to the line ".", each line's leading dot
// taken off again (the server doubled it, RFC 1939 section 3).
class DotStream : public MessageStream {
public:
    explicit DotStream(SimSock& source) : source_(source) {}
    // Whole lines while they fit, a longer line in pieces.
    int read(char* buffer, int capacity) override;
    // Whether the "." line was read.
    bool ended() const { return ended_ && !failed_; }

private:
    int read_line(char* buffer, int capacity);
    int failed();

    SimSock& source_;
    bool at_line_start_ = true, ended_ = false, failed_ = false;
};
