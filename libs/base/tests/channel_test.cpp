/*
 * Exercises a bounded channel from one thread and then from several: order, the full and closed
 * states, and no lost values.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

TEST(Channel, BoundedSendReportsFullAndKeepsOrder) {
    base::Channel<int> ch(2);
    EXPECT_EQ(ch.try_send(1), base::SendResult::Sent);
    EXPECT_EQ(ch.try_send(2), base::SendResult::Sent);
    EXPECT_EQ(ch.try_send(3), base::SendResult::Full);
    EXPECT_EQ(ch.try_recv(), 1);
    EXPECT_EQ(ch.try_send(3), base::SendResult::Sent);
    EXPECT_EQ(ch.try_recv(), 2);
    EXPECT_EQ(ch.try_recv(), 3);
    EXPECT_EQ(ch.try_recv(), std::nullopt);
}

TEST(Channel, CloseDrainsThenEnds) {
    base::Channel<int> ch(4);
    ch.send(7);
    ch.close();
    // Closing refuses new values but keeps the queued 7, which is received before the end shows as
    // an empty optional.
    EXPECT_FALSE(ch.send(8));
    EXPECT_EQ(ch.recv(), 7);
    EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(Channel, ManyProducersLoseNothing) {
    base::Channel<int> ch(8);
    constexpr int kProducers = 4, kEach = 10000;
    // Declared after `ch`, so the threads are joined before the channel is destroyed. 40,000
    // values pass through room for 8, so receiving has to overlap with sending.
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) ch.send(1);
        });
    long total = 0;
    for (int i = 0; i < kProducers * kEach; ++i) total += *ch.recv();
    EXPECT_EQ(total, kProducers * kEach);
}
