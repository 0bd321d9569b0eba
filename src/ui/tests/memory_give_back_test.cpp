#include "ui/memory_give_back.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tallowin::app {
namespace {

constexpr std::int64_t kLookGap = 1'000'000'000;
constexpr std::size_t kMebibyte = std::size_t(1) << 20;

// The allocator's free bytes at each look, a second apart, and whether that
// look gave back; giving back leaves the free bytes as they were (the chunks
// stay free, only their pages go).
struct GiveBackCase {
    const char* what;
    std::vector<std::size_t> free;
    std::vector<bool> gives_back;
};

TEST(MemoryGiveBack, GivesBackOnceAMegabyteWasLetGoOfAndHoldsStill) {
    const GiveBackCase cases[] = {
        {"nothing let go of", {4 * kMebibyte, 4 * kMebibyte, 4 * kMebibyte}, {false, false, false}},
        {"less than a megabyte", {4 * kMebibyte, 4 * kMebibyte + kMebibyte / 2, 4 * kMebibyte + kMebibyte / 2}, {false, false, false}},
        {"a flood's end: growing, then still", {4 * kMebibyte, 6 * kMebibyte, 9 * kMebibyte, 9 * kMebibyte, 9 * kMebibyte},
         {false, false, false, true, false}},
        {"taken again at once, as during a flood", {4 * kMebibyte, 8 * kMebibyte, 4 * kMebibyte, 8 * kMebibyte, 4 * kMebibyte},
         {false, false, false, false, false}},
        {"counted from the least since the last time", {8 * kMebibyte, 3 * kMebibyte, 5 * kMebibyte, 5 * kMebibyte},
         {false, false, false, true}},
    };
    for (const GiveBackCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t free = 0;
        int given = 0;
        MemoryGiveBack give_back([&] { return free; }, [&] { ++given; });
        for (std::size_t i = 0; i < c.free.size(); ++i) {
            free = c.free[i];
            const int before = given;
            (void)give_back.frame(static_cast<std::int64_t>(i) * kLookGap);
            EXPECT_EQ(given - before, c.gives_back[i] ? 1 : 0) << "look " << i;
        }
    }
}

TEST(MemoryGiveBack, LooksOnceASecondAndAsksToLookAgainWhileFreeGrows) {
    std::size_t free = kMebibyte;
    int looks = 0;
    int given = 0;
    MemoryGiveBack give_back(
        [&] {
            ++looks;
            return free;
        },
        [&] { ++given; });
    EXPECT_FALSE(give_back.frame(0));
    free = kMebibyte + kMebibyte / 2;
    // Frames within the second do not look.
    EXPECT_FALSE(give_back.frame(kLookGap / 2));
    EXPECT_EQ(looks, 1);
    // An idle window's small ups and downs ask for no frame.
    EXPECT_FALSE(give_back.frame(kLookGap));
    // Growing past a megabyte: no frame may come, so the window is asked for one.
    free = 5 * kMebibyte;
    EXPECT_EQ(give_back.frame(2 * kLookGap), std::chrono::milliseconds(1000));
    EXPECT_EQ(given, 0);
    EXPECT_FALSE(give_back.frame(3 * kLookGap));
    EXPECT_EQ(given, 1);
}

TEST(MemoryGiveBack, GivingBackNowCountsAsTheLastTime) {
    std::size_t free = 10 * kMebibyte;
    int given = 0;
    MemoryGiveBack give_back([&] { return free; }, [&] { ++given; });
    give_back.now();
    EXPECT_EQ(given, 1);
    EXPECT_FALSE(give_back.frame(0));
    EXPECT_FALSE(give_back.frame(kLookGap));
    EXPECT_EQ(given, 1);
}

} // namespace
} // namespace tallowin::app
