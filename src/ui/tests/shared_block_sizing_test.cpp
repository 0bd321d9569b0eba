/*
 * Plays timed sequences of frame sizes through one SharedBlockSizing and checks at which frames it
 * asks for the block to be made again. Time is a made-up clock value handed in with each call, so
 * nothing sleeps. The held size is kept here and passed back in, as the sizing is told it on each
 * call.
 */
#include "ui/region_present.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowin::app {
namespace {

using std::chrono::milliseconds;
constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr std::size_t kGrid = 4 * kMiB; // a flooding tile's region
constexpr std::size_t kSmall = 40'000; // a blinking face or a meter

// Frames, each wanting `need` bytes `after` the one before; whether each makes
// the block again, and the size it then holds.
struct Step {
    milliseconds after;
    std::size_t need;
    bool remade;
};

void play(const std::string& what, const std::vector<Step>& steps) {
    SCOPED_TRACE(what);
    SharedBlockSizing sizing;
    auto now = SharedBlockSizing::Clock::time_point{} + std::chrono::hours(1);
    std::size_t held = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        now += steps[i].after;
        const bool remade = sizing.remake(held, steps[i].need, now);
        EXPECT_EQ(remade, steps[i].remade) << "frame " << i;
        // The size follows the answer given, not the one expected, so one wrong frame can make
        // later ones fail too.
        if (remade) held = steps[i].need;
    }
}

TEST(SharedBlockSizing, AFloodsBlockIsKeptWhileItLastsAndGivenBackAfter) {
    play("a flood with small frames between its own",
         {{milliseconds(0), kGrid, true},
          {milliseconds(20), kSmall, false},
          {milliseconds(30), kGrid, false},
          {milliseconds(4'000), kSmall, false},
          {milliseconds(900), kGrid, false}});
    // The third frame comes 5,500 ms after the flood's and shrinks the block; the one at 3,000 ms
    // does not. The last needs more than the 40,000 bytes then held, so it cannot wait.
    play("small frames only, long after the flood",
         {{milliseconds(0), kGrid, true},
          {milliseconds(3'000), kSmall, false},
          {milliseconds(2'500), kSmall, true},
          {milliseconds(100), kSmall, false},
          {milliseconds(50), kGrid, true}});
    play("a block made for a small frame first is never outgrown",
         {{milliseconds(0), kSmall, true}, {milliseconds(60'000), kSmall, false}});
    // 1,048,576 - 40,000 leaves 1,008,576 bytes over.
    play("less than a mebibyte over is kept",
         {{milliseconds(0), kMiB, true}, {milliseconds(60'000), kSmall, false}});
    play("a frame of more than half the block keeps it",
         {{milliseconds(0), kGrid, true},
          {milliseconds(6'000), kGrid / 2 + 1, false},
          {milliseconds(6'000), kGrid / 2, true}});
}

} // namespace
} // namespace tallowin::app
