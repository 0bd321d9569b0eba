/*
 * Pins down the tile frame's decisions and texts by calling its functions with literal values and
 * comparing the results. The tests share no state, so they can run in any order. Times are passed
 * in as fixed time points, which keeps the flash results independent of the real clock. Hover
 * texts are compared whole, so a change in wording or padding shows up here.
 */
#include "daemon/tile/frame.hpp"

#include <gtest/gtest.h>

namespace tallowin::daemon::tile {
namespace {

using namespace std::chrono_literals;

// "pixel" needs both the unlock and the active switch, and then the loaded avatar makes no
// difference. With either switch off, the avatar decides between "zeln" and "none".
TEST(DaemonTileFrame, FaceModeFollowsTheWispetSwitchesThenTheLoadedFace) {
    struct Case {
        bool unlocked, active, avatar;
        std::string_view mode;
    };
    for (const Case& c : {Case{true, true, true, "pixel"}, Case{true, true, false, "pixel"},
                          Case{true, false, true, "zeln"}, Case{false, true, true, "zeln"},
                          Case{false, true, false, "none"}, Case{false, false, false, "none"}})
        EXPECT_EQ(face_mode(c.unlocked, c.active, c.avatar), c.mode)
            << c.unlocked << c.active << c.avatar;
}

// While locked, even mode "pixel" yields no switch chip. Once unlocked, the first chip offers the
// other mode, so it reads "persona" in pixel mode and "pixel" otherwise.
TEST(DaemonTileFrame, HeaderChipsShowTheFaceSwitchOnlyOnceTheWispetIsUnlocked) {
    auto labels = [](bool unlocked, std::string_view mode) {
        std::vector<std::string_view> out;
        for (const auto& chip : header_chips(unlocked, mode, "Axo")) out.push_back(chip.label);
        return out;
    };
    using Labels = std::vector<std::string_view>;
    EXPECT_EQ(labels(false, "pixel"), (Labels{"face", "reflect"}));
    EXPECT_EQ(labels(false, "zeln"), (Labels{"face", "reflect"}));
    EXPECT_EQ(labels(true, "zeln"), (Labels{"pixel", "face", "reflect"}));
    EXPECT_EQ(labels(true, "none"), (Labels{"pixel", "face", "reflect"}));
    EXPECT_EQ(labels(true, "pixel"), (Labels{"persona", "face", "reflect"}));

    // The switch chip's third value is the mode it leads to, not the current one. The reflect chip
    // carries none.
    const auto chips = header_chips(true, "pixel", "Axo");
    EXPECT_EQ(chips[0], (HeaderChip{"persona", "⌘B — back to its own face", "zeln"}));
    EXPECT_EQ(chips[1], (HeaderChip{"face", "choose a different face", "__pick__"}));
    EXPECT_EQ(chips[2], (HeaderChip{"reflect", "force Axo to reflect now", std::nullopt}));
    EXPECT_EQ(header_chips(true, "zeln", "Axo")[0], (HeaderChip{"pixel", "⌘B — switch to pixel-daemon", "pixel"}));
}

// 520 is the first width with the face beside the column. Below it the size follows the width
// within 120 to 240: 519 is cut to 240, 200 stays and 100 is raised to 120.
TEST(DaemonTileFrame, WideTilesPutTheFaceBesideTheColumn) {
    EXPECT_EQ(face_layout(519), (FaceLayout{false, 240}));
    EXPECT_EQ(face_layout(520), (FaceLayout{true, 150}));
    EXPECT_EQ(face_layout(100), (FaceLayout{false, 120}));
    EXPECT_EQ(face_layout(200), (FaceLayout{false, 200}));
}

// At exactly 900 ms the flash is over and the result is empty, not zero. The delay has a floor of
// 8 ms, so 2 ms becomes 8 while 300 ms passes unchanged.
TEST(DaemonTileFrame, TheFlashLastsNineTenthsOfASecond) {
    const auto start = std::chrono::steady_clock::time_point{} + 10s;
    EXPECT_EQ(flash_left(start, start), 900ms);
    EXPECT_EQ(flash_left(start, start + 600ms), 300ms);
    EXPECT_EQ(flash_left(start, start + 900ms), std::nullopt);
    EXPECT_EQ(flash_left(start, start - 5s), 900ms) << "a clock behind the start counts as no time gone";
    EXPECT_EQ(repaint_delay(2ms), 8ms);
    EXPECT_EQ(repaint_delay(300ms), 300ms);
}

// Cache reads come first here, unlike cache_text, which takes the input count first. 30 of 30 + 50
// + 20 gives 30.0%, and a zero total gives a dash instead of a division. In the last case an exact
// sum would give about 50%.
TEST(DaemonTileFrame, CacheHitIsTheShareOfCacheReads) {
    EXPECT_EQ(cache_hit(30, 50, 20), "30.0%");
    EXPECT_EQ(cache_hit(0, 0, 0), "—");
    EXPECT_EQ(cache_hit(1, 2, 0), "33.3%");
    EXPECT_EQ(cache_hit(UINT64_MAX, UINT64_MAX, 1), "100.0%") << "the sum saturates";
}

TEST(DaemonTileFrame, MoodBytesNameTheirActivity) {
    EXPECT_EQ(mood_activity(0), "idle");
    EXPECT_EQ(mood_activity(1), "thinking");
    EXPECT_EQ(mood_activity(2), "watching");
    EXPECT_EQ(mood_activity(3), "explaining");
    EXPECT_EQ(mood_activity(9), "idle");
}

// The hit rate is derived, not passed in: 30 / (50 + 30 + 20) = 30.0%.
TEST(DaemonTileFrame, UsageHoverListsTotalsAndContextInColumns) {
    const std::string text = usage_hover({.input = 50, .output = 7, .cache_read = 30, .cache_write = 20,
                                          .cost_usd = 0.0123, .calls = 2},
                                         {.compactions = 1, .summary_chars = 12, .loaded_files = 3, .loaded_bytes = 4096});
    EXPECT_EQ(text, "session totals across 2 brain call(s):\n"
                    "  input:                50\n"
                    "  output:                7\n"
                    "  cache reads:          30\n"
                    "  cache writes:         20\n"
                    "  cost:         $0.012300\n"
                    "  cache hit:    30.0%\n"
                    "context:\n"
                    "  compactions:           1\n"
                    "  summary chars:        12\n"
                    "  loaded files:          3\n"
                    "  loaded bytes:       4096");
}

TEST(DaemonTileFrame, BudgetHoverNamesEachCapOrItsAbsence) {
    const std::string tail = "\n\nAt either ceiling, unprompted work stops first and your own messages keep going until "
                             "the full limit. Adjust or reset in Settings → assistant → ambient & budget.";
    EXPECT_EQ(budget_hover({.calls_this_hour = 8, .hourly_cap = 10, .spent_usd = 0.8, .daily_cap_usd = 1,
                            .calls_today = 12}),
              "8 of 10 brain calls this hour\n$0.8000 of $1.00 estimated today\n12 call(s) today in total" + tail);
    // Leaving both caps out switches each line to "(no cap)". Spending is shown to four decimals,
    // so 0.00421 reads $0.0042.
    EXPECT_EQ(budget_hover({.calls_this_hour = 3, .spent_usd = 0.00421, .calls_today = 3}),
              "3 brain calls this hour (no cap)\n$0.0042 estimated today (no cap)\n3 call(s) today in total" + tail);
}

} // namespace
} // namespace tallowin::daemon::tile
