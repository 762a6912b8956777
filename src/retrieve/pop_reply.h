// One POP3 answer, read by a machine that is fed bytes and does no I/O: its
// status line ("+OK", "-ERR") and, after "+OK" to a command that brings
// more, the lines up to the line "." with their leading dot taken off again
// (the server doubled it, RFC 1939 section 3). Whoever reads the connection
// hands each piece that came to put() and acts on what it says; a test or a
// fuzz target feeds it bytes split anywhere.
//
// The status line and listed lines (CAPA, LIST, UIDL) are kept by the line
// protocols' reply machine with POP3's rules (protocol/reply.h), each line
// a reply of its own: whole up to line_limit bytes, line end included; the
// rest of a longer line is dropped up to max_dropped_bytes, past which the
// answer fails. A message (RETR, TOP) is not bounded here: its bytes go out
// as they come, the "." line and the doubled dots taken off, for the
// message parser to bound.
#pragma once

#include <cstddef>

#include "protocol/reply_machine.h"

class PopReply {
public:
    // What follows "+OK".
    enum class Body {
        none,     // nothing: the status line is the whole answer
        lines,    // listed lines, each handed over whole (bounded)
        message,  // a message's bytes, handed over as they come
    };
    enum class Event {
        more,    // every byte taken, the answer goes on
        status,  // the status line is complete: status(), meaning()
        line,    // a listed line is complete: line(), text()
        end,     // the answer is over (after the status, or at the "." line)
        failed,  // a line went on past the bound: nothing more is read
    };
    struct Step {
        size_t used = 0;      // bytes taken from the input
        size_t produced = 0;  // message bytes written to the output
        Event event = Event::more;
    };

    static constexpr size_t line_limit = 511;
    static constexpr size_t max_dropped_bytes = size_t(1) << 20;

    PopReply();
    // The machine keeps its lines in this object's own buffer.
    PopReply(const PopReply&) = delete;
    PopReply& operator=(const PopReply&) = delete;

    // A new answer, bringing body after "+OK".
    void start(Body body);
    // Takes bytes from in (size of them, at least 1) up to the next event.
    // A message's bytes go to out, apart from in, with room for size bytes
    // (none: they are dropped).
    Step put(const char* in, size_t size, char* out);

    // The status line (or the last listed line) as it came, cut at
    // line_limit bytes, NUL bytes shown as blanks; NUL-terminated.
    const char* line() const { return line_; }
    size_t line_length() const { return length_; }
    // A listed line without its doubled dot.
    const char* text() const { return line_ + (line_[0] == '.' ? 1 : 0); }
    // The status line's meaning: 1 for "+", -1 for "-", 0 for anything else.
    int meaning() const;
    bool over() const { return state_ == State::over || state_ == State::failed; }
    // Whether the message (or the listed lines) began to come.
    bool in_body() const { return state_ != State::status && state_ != State::over && state_ != State::failed; }

private:
    enum class State { status, listed, line_start, after_dot, after_dot_cr, in_line, over, failed };
    // A status or listed line, fed to the line machine.
    Step put_line(const char* in, size_t size);
    Step put_message(const char* in, size_t size, char* out);
    // The line just completed: the next state and the event it makes.
    Step line_done(size_t used);

    Body body_ = Body::none;
    State state_ = State::over;
    char line_[line_limit + 1] = "";
    size_t length_ = 0;
    ReplyMachine lines_;
};
