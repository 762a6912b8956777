// The message numbers of an open IMAP mailbox while other sessions remove
// messages from it: the run keeps counting with the numbers it began with
// (those the report shows), and the server, after each EXPUNGE, with fewer.
// Each removal and each look-up costs a few steps whatever the count (a
// binary indexed tree of the messages still present), so a server that
// reports removals without end cannot make them slow.
#pragma once

#include <cstdint>
#include <vector>

class MessageNumbers {
public:
    // A mailbox of count messages, none removed.
    void reset(uint32_t count);
    // The server says the message it now numbers `now` is gone. False when
    // no message has that number (the answer is ignored).
    bool remove(uint32_t now);
    // The number the server now gives message n of the run; 0 when that
    // message was removed. A message past the first count (one that came
    // later) moves down by every removal.
    uint32_t now(uint32_t n) const;
    // The run's number of the message the server now numbers `now`; 0 for
    // one that came after the run began (it has no number of the run).
    uint32_t run_number(uint32_t now) const;
    bool any_removed() const { return removed_ > 0; }

private:
    uint32_t prefix(uint32_t n) const;  // messages present among 1..n
    bool present(uint32_t n) const;
    // The starting number of the now-th message present (count_ + 1 when
    // there are fewer).
    uint32_t nth_present(uint32_t now) const;
    std::vector<uint32_t> tree_;        // sums over ranges of starting numbers
    std::vector<bool> gone_;
    uint32_t count_ = 0, removed_ = 0, removed_in_run_ = 0;
};
