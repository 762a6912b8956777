// The line protocols' reply, read from bytes and doing no I/O itself: fed
// whatever has arrived, split anywhere, it keeps the current line in the
// reply buffer and says when a line, a whole reply or a refusal is there.
// Its limits are the reply reader's (protocol/reply.h): a line longer than
// the buffer keeps its first capacity - 1 bytes and the rest is dropped, up
// to Connection::max_dropped_line_bytes with its line end; a reply of more
// than Connection::max_reply_lines lines is refused; a NUL in a line is kept
// as a blank. The caller reads, feeds, and says when the bytes stopped.
#pragma once

#include <cstddef>

struct ReplyRules;

class ReplyMachine {
public:
    enum class Event {
        more,    // every byte fed was taken: feed more
        line,    // a line of the reply is in the buffer, more lines follow
        reply,   // the reply's last line is in the buffer: meaning() says what it is
        closed,  // the bytes ended where a reply or a line had not begun
        failed,  // the reply is refused: the buffer is empty or says why
    };

    // buffer: the reply buffer, capacity its size (the rules' line capacity
    // bounds it further).
    ReplyMachine(const ReplyRules& rules, char* buffer, int capacity);

    // Takes bytes up to the end of one line at most; used: how many. After
    // a line or a reply, the next feed begins the next line or reply.
    Event feed(const char* data, size_t length, size_t& used);
    // The bytes stopped for now in the middle of a line (a time-out): half
    // a line is no line ("2", whose "50 ok" would answer the next command),
    // but the dropped rest of a long line may still come.
    Event paused();
    // No more bytes will come (closed, failed or timed out).
    Event ended();

    // After Event::reply: 1 positive, -1 negative, 0 neither.
    int meaning() const { return meaning_; }
    // Whether a line is begun and not yet ended.
    bool in_line() const { return stored_ > 0 || dropping_; }

private:
    Event end_line();
    Event fail(bool with_reason);

    const ReplyRules& rules_;
    char* buffer_;
    size_t keep_;             // bytes of a line kept: the capacity less its terminating NUL
    size_t stored_ = 0;       // of the current line, in the buffer
    bool dropping_ = false;   // past the kept bytes of a long line
    size_t dropped_ = 0;
    int lines_ = 0;           // of the current reply
    bool over_limit_ = false; // the last line read was the most a reply may have, and it goes on
    int meaning_ = 0;
};
