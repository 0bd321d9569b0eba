#include "machines/console_input.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

namespace tallowin::machines {
namespace {

// The driver's side as its loop keeps it: what arrives waits in the channel
// until a pass gathers it, and a pass hands the machine some of what it holds.
struct Driver {
    std::shared_ptr<ConsoleInputGauge> gauge;
    std::deque<std::string> channel;
    std::string pending;
    std::string machine; // what the machine was handed
    int wakes = 0;
    [[nodiscard]] std::size_t holds() const {
        std::size_t n = pending.size();
        for (const auto& bytes : channel) n += bytes.size();
        return n;
    }
    void gather() {
        std::size_t received = 0;
        for (auto& bytes : channel) {
            pending += bytes;
            received += bytes.size();
        }
        channel.clear();
        if (gauge->holds(pending.size(), received)) ++wakes;
    }
    void hand(std::size_t n) {
        machine += pending.substr(0, n);
        pending.erase(0, std::min(n, pending.size()));
        if (gauge->holds(pending.size())) ++wakes;
    }
};

struct Console {
    Driver driver;
    ConsoleInputSender sender;
    bool driver_gone = false;
    Console(std::size_t bound, std::size_t keep)
        : driver{std::make_shared<ConsoleInputGauge>(bound), {}, {}, {}, 0},
          sender(keep, driver.gauge, [this](std::string bytes) {
              if (driver_gone) return false;
              driver.channel.push_back(std::move(bytes));
              return true;
          }) {}
};

std::string numbered(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; out.size() < n; ++i) out += std::to_string(i) + ' ';
    out.resize(n);
    return out;
}

TEST(ConsoleInput, APasteLargerThanTheDriversBoundReachesTheMachineWholeAndInOrderAsItDrains) {
    Console c(100, 10'000);
    const std::string paste = numbered(1000);
    ASSERT_TRUE(c.sender.room_for(paste.size()));
    c.sender.write(paste);
    EXPECT_EQ(c.driver.holds(), 100u);
    EXPECT_EQ(c.sender.kept(), 900u);
    int passes = 0;
    for (; c.driver.machine.size() < paste.size() && passes < 1000; ++passes) {
        c.driver.gather();
        const int wakes = c.driver.wakes;
        c.driver.hand(30);
        ASSERT_LE(c.driver.holds(), 100u);
        // The tile hands more over only when the driver wakes it.
        if (c.driver.wakes != wakes) c.sender.hand_over();
    }
    EXPECT_EQ(c.driver.machine, paste);
    EXPECT_EQ(c.sender.kept(), 0u);
    // A wake for each refill, none for the passes between.
    EXPECT_GE(c.driver.wakes, 15);
    EXPECT_LT(c.driver.wakes, passes / 2);
}

TEST(ConsoleInput, WhatNeitherSideCanHoldIsRefusedWholeWithASentenceAndWhatCameBeforeStillArrives) {
    Console c(100, 200);
    EXPECT_EQ(c.sender.room_for(301).error(),
              "301 B pasted at once is more than the 300 B the machine's console keeps, so none of it was sent; "
              "paste it in parts");
    const std::string first = numbered(250);
    ASSERT_TRUE(c.sender.room_for(first.size()));
    c.sender.write(first);
    EXPECT_EQ(c.sender.room_for(51).error(),
              "51 B typed or pasted were not sent: the machine has 250 B it has not read yet, and its console keeps "
              "at most 300 B; send them again once it has read more");
    ASSERT_TRUE(c.sender.room_for(50));
    c.sender.write("tail");
    for (int i = 0; i < 100 && c.driver.machine.size() < first.size() + 4; ++i) {
        c.driver.gather();
        c.driver.hand(40);
        c.sender.hand_over();
    }
    EXPECT_EQ(c.driver.machine, first + "tail");
}

TEST(ConsoleInput, WhatIsKeptForADriverThatIsGoneIsLetGo) {
    Console c(10, 100);
    c.sender.write(numbered(50));
    c.driver_gone = true;
    c.driver.gather();
    c.driver.hand(10);
    c.sender.hand_over();
    EXPECT_EQ(c.sender.kept(), 0u);
}

} // namespace
} // namespace tallowin::machines
