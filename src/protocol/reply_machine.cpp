#include "protocol/reply_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/connection.h"
#include "protocol/reply.h"

ReplyMachine::ReplyMachine(const ReplyRules& rules, char* buffer, int capacity) : rules_(rules), buffer_(buffer)
{
    int bound = std::min(capacity, rules.line_capacity);
    keep_ = bound > 1 ? static_cast<size_t>(bound - 1) : 0;
}

ReplyMachine::Event ReplyMachine::feed(const char* data, size_t length, size_t& used)
{
    used = 0;
    if (over_limit_) return fail(true);
    while (used < length) {
        const char* at = data + used;
        size_t span = length - used;
        // A long line's kept bytes end where the buffer does; its dropped
        // rest where the bound does.
        span = std::min(span, dropping_ ? Connection::max_dropped_line_bytes - dropped_ : keep_ - stored_);
        const void* end = std::memchr(at, '\n', span);
        size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - at) + 1 : span;
        used += n;
        if (dropping_) {
            dropped_ += n;
        } else {
            std::memcpy(buffer_ + stored_, at, n);
            stored_ += n;
        }
        if (end) return end_line();
        if (dropping_ && dropped_ >= Connection::max_dropped_line_bytes) return fail(false);
        if (!dropping_ && stored_ >= keep_) {
            dropping_ = true;  // the rest of the line is not a reply
            dropped_ = 0;
        }
    }
    return Event::more;
}

ReplyMachine::Event ReplyMachine::end_line()
{
    buffer_[stored_] = 0;
    // A NUL would hide the rest of the line from whoever reads the text.
    for (size_t i = 0; i < stored_; ++i)
        if (buffer_[i] == 0) buffer_[i] = ' ';
    stored_ = 0;
    dropping_ = false;
    ++lines_;
    if (!rules_.continues(buffer_)) {
        meaning_ = rules_.meaning(buffer_);
        lines_ = 0;
        return Event::reply;
    }
    // A reply that never ends is refused, not followed for ever.
    over_limit_ = lines_ >= Connection::max_reply_lines;
    return Event::line;
}

ReplyMachine::Event ReplyMachine::paused()
{
    if (stored_ > 0 && !dropping_) return fail(false);
    return Event::more;
}

ReplyMachine::Event ReplyMachine::ended()
{
    if (in_line()) return fail(false);
    // Lines of a reply cut between them do not count toward the next one.
    lines_ = 0;
    over_limit_ = false;
    buffer_[0] = 0;
    return Event::closed;
}

ReplyMachine::Event ReplyMachine::fail(bool with_reason)
{
    stored_ = 0;
    dropping_ = false;
    lines_ = 0;
    over_limit_ = false;
    buffer_[0] = 0;
    if (with_reason)
        std::snprintf(buffer_, keep_ + 1, "reply longer than %d lines", Connection::max_reply_lines);
    return Event::failed;
}
