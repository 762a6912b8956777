// The numbers of an open mailbox while another session removes messages:
// the run's numbers stay, the server's move down, and removals the server
// invents (numbers no message has) change nothing.
#include <gtest/gtest.h>

#include "retrieve/message_numbers.h"

TEST(MessageNumbers, RemovalsMoveTheServersNumbersOnly)
{
    MessageNumbers numbers;
    numbers.reset(5);
    EXPECT_EQ(numbers.now(3), 3u);
    EXPECT_TRUE(numbers.remove(2));  // the run's message 2
    EXPECT_TRUE(numbers.remove(3));  // now the run's message 4
    EXPECT_EQ(numbers.now(1), 1u);
    EXPECT_EQ(numbers.now(2), 0u);
    EXPECT_EQ(numbers.now(3), 2u);
    EXPECT_EQ(numbers.now(4), 0u);
    EXPECT_EQ(numbers.now(5), 3u);
    EXPECT_FALSE(numbers.remove(0));
    EXPECT_TRUE(numbers.remove(9));  // one that came later: the run's stay
    EXPECT_EQ(numbers.now(5), 3u);
}

TEST(MessageNumbers, EveryMessageRemovedFromTheFront)
{
    const uint32_t count = 1u << 20;
    MessageNumbers numbers;
    numbers.reset(count);
    for (uint32_t i = 1; i < count; ++i) ASSERT_TRUE(numbers.remove(1));
    EXPECT_EQ(numbers.now(count - 1), 0u);
    EXPECT_EQ(numbers.now(count), 1u);
}
