#include "retrieve/message_numbers.h"

void MessageNumbers::reset(uint32_t count)
{
    count_ = count;
    removed_ = removed_in_run_ = 0;
    tree_.clear();
    gone_.clear();
}

uint32_t MessageNumbers::prefix(uint32_t n) const
{
    if (tree_.empty()) return n;
    uint32_t sum = 0;
    for (; n > 0; n -= n & (0u - n)) sum += tree_[n];
    return sum;
}

bool MessageNumbers::present(uint32_t n) const { return gone_.empty() || !gone_[n]; }

// A descent of the tree.
uint32_t MessageNumbers::nth_present(uint32_t now) const
{
    if (tree_.empty()) return now;
    uint32_t position = 0, left = now, step = 1;
    while (step * 2 <= count_) step *= 2;
    for (; step > 0; step /= 2) {
        uint32_t next = position + step;
        if (next <= count_ && tree_[next] < left) {
            position = next;
            left -= tree_[next];
        }
    }
    return position + 1;
}

uint32_t MessageNumbers::run_number(uint32_t now) const
{
    if (now < 1 || now > count_ - removed_in_run_) return 0;
    return nth_present(now);
}

bool MessageNumbers::remove(uint32_t now)
{
    if (now < 1) return false;
    if (now > count_ - removed_in_run_) {
        // One that came after the run began: it has no number of the run.
        ++removed_;
        return true;
    }
    if (tree_.empty()) {
        // Built at the first removal: each node holds the size of its range.
        tree_.assign(count_ + 1, 0);
        gone_.assign(count_ + 1, false);
        for (uint32_t i = 1; i <= count_; ++i) tree_[i] = i & (0u - i);
    }
    uint32_t n = nth_present(now);
    if (n > count_ || !present(n)) return false;
    gone_[n] = true;
    for (uint32_t i = n; i <= count_; i += i & (0u - i)) --tree_[i];
    ++removed_;
    ++removed_in_run_;
    return true;
}

uint32_t MessageNumbers::now(uint32_t n) const
{
    if (removed_ == 0) return n;
    if (n > count_) return n > removed_ ? n - removed_ : 0;  // as near as can be said
    return present(n) ? prefix(n) : 0;
}
