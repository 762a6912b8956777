// The messages of one FETCH of a range, first to last: IMAP's read-ahead.
// The range goes out as one command and its answers come one message after
// the other, so reading it is "submit first..last, take each in turn,
// cancel the rest": once the messages not read yet are no longer wanted,
// the rest of the answer is read to its tagged end and dropped
// (ImapClient::drop_range), as the command pipeline does with the answers
// of commands already written.
#pragma once

class FetchRange {
public:
    // The FETCH of first..last went out: first's answer comes next.
    void submit(int first, int last)
    {
        next_ = first;
        last_ = last;
    }
    // Whether a FETCH of a range is open (its tagged answer not read yet).
    bool open() const { return next_ != 0; }
    // Whether message n's answer is the one that comes next.
    bool next_is(int n) const { return next_ != 0 && next_ == n; }
    // Message n's answer was read, or it is gone: the range goes on with
    // the next message, false when n was its last (the tagged answer is
    // all that is left; the range is then closed).
    bool taken(int n)
    {
        if (n < last_) {
            next_ = n + 1;
            return true;
        }
        next_ = last_ = 0;
        return false;
    }
    // Message n, next in the range, was removed before its turn: the range
    // goes on with the one after it, unless n is its last.
    void pass_over(int n)
    {
        if (next_is(n) && n < last_) ++next_;
    }
    // The rest is not read from the range (it was dropped, or the answer
    // ended).
    void close() { next_ = last_ = 0; }

private:
    int next_ = 0, last_ = 0;
};
