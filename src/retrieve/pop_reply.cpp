#include "retrieve/pop_reply.h"

#include <cstring>

#include "net/connection.h"
#include "protocol/reply.h"

// Lines are POP3's replies (protocol/reply.h): one line each, 512 bytes
// with the line end, the machine's bound on what a long line drops.
static_assert(PopReply::max_dropped_bytes == Connection::max_dropped_line_bytes);

PopReply::PopReply() : lines_(status_reply, line_, static_cast<int>(sizeof line_)) {}

void PopReply::start(Body body)
{
    body_ = body;
    state_ = State::status;
    // Half a line of an answer cut short is no part of this one.
    lines_.ended();
    line_[0] = 0;
    length_ = 0;
}

int PopReply::meaning() const { return status_reply.meaning(line_); }

PopReply::Step PopReply::put(const char* in, size_t size, char* out)
{
    switch (state_) {
    case State::status:
    case State::listed: return put_line(in, size);
    case State::over:
    case State::failed: return Step{0, 0, state_ == State::over ? Event::end : Event::failed};
    default: return put_message(in, size, out);
    }
}

PopReply::Step PopReply::put_line(const char* in, size_t size)
{
    size_t used = 0;
    ReplyMachine::Event event = lines_.feed(in, size, used);
    if (event == ReplyMachine::Event::more) return Step{used, 0, Event::more};
    if (event == ReplyMachine::Event::failed) {
        // A line that went on past the dropped bytes' bound.
        state_ = State::failed;
        length_ = 0;
        return Step{used, 0, Event::failed};
    }
    length_ = std::strlen(line_);  // its NUL bytes are blanks now
    return line_done(used);
}

PopReply::Step PopReply::line_done(size_t used)
{
    bool status = state_ == State::status;
    // A cut line is line_limit bytes long, never the "." line.
    bool dot_line = !status && ((length_ == 2 && std::memcmp(line_, ".\n", 2) == 0) ||
                                (length_ == 3 && std::memcmp(line_, ".\r\n", 3) == 0));
    if (status) {
        bool body = body_ != Body::none && meaning() == 1;
        state_ = !body ? State::over : body_ == Body::lines ? State::listed : State::line_start;
        return Step{used, 0, Event::status};
    }
    if (dot_line) {
        state_ = State::over;
        return Step{used, 0, Event::end};
    }
    return Step{used, 0, Event::line};
}

PopReply::Step PopReply::put_message(const char* in, size_t size, char* out)
{
    Step step;
    auto emit = [&step, out](const char* from, size_t n) {
        if (out) std::memcpy(out + step.produced, from, n);
        step.produced += n;
    };
    while (step.used < size) {
        const char* at = in + step.used;
        size_t left = size - step.used;
        switch (state_) {
        case State::in_line: {
            // The rest of the line in one piece.
            const void* end = std::memchr(at, '\n', left);
            size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - at) + 1 : left;
            emit(at, n);
            step.used += n;
            if (end) state_ = State::line_start;
            break;
        }
        case State::line_start:
            if (*at == '.') {
                ++step.used;
                state_ = State::after_dot;
            } else {
                state_ = State::in_line;
            }
            break;
        case State::after_dot:
            if (*at == '\n' || *at == '\r') {
                ++step.used;
                state_ = *at == '\r' ? State::after_dot_cr : State::over;
                if (state_ == State::over) {
                    step.event = Event::end;
                    return step;
                }
            } else {
                state_ = State::in_line;
            }
            break;
        default:  // after_dot_cr
            if (*at == '\n') {
                ++step.used;
                state_ = State::over;
                step.event = Event::end;
                return step;
            }
            // ".\r" and more on the line: the carriage return is the
            // line's first byte. It goes out alone, so what goes out never
            // outgrows what came in.
            state_ = State::in_line;
            emit("\r", 1);
            if (step.produced > step.used) return step;
            break;
        }
    }
    return step;
}
