/*
 * Checks the switcher's row order, row texts, idle cut-off, minutes left and title width by
 * calling its free functions on hand-built entries. Widths are passed in as numbers and times are
 * offsets from one captured instant, so no window or font is needed and a slow run cannot shift a
 * boundary. Entries are filled by position, so their field order matters in the tests that build
 * them: the fourth value is the minutes left and the last one brings the ⌂.
 */
#include "views/switcher/switcher.hpp"

#include <gtest/gtest.h>

namespace tallowin::switcher {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Switcher, RowsOfTheEmptyQuery) {
    // A (active), B, C open; D closed.
    std::vector<Entry> entries{
        {Entry::Kind::Open, 0, 0, 0, open_label(0, "A", false), "/a", false},
        {Entry::Kind::Open, 1, 0, 0, open_label(1, "B", false), "/b", false},
        {Entry::Kind::Open, 2, 0, 0, open_label(2, "C", false), "/c", false},
        {Entry::Kind::Closed, 0, 7, 3, "D", "/d", false},
    };
    // The last argument is the active tab's index. With nothing typed, A drops behind the other
    // open tabs, and closed D still comes after it.
    const auto m = switcher_matches("", entries, 0);
    std::vector<std::string> rows;
    for (const auto& x : m) {
        const Entry& e = entries[x.index];
        // D also carries tab index 0, so without the kind check it would be marked ● as the active
        // tab.
        rows.push_back(row_text(e, e.kind == Entry::Kind::Open && e.tab_index == 0, false));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"  2: B", "  3: C", "● 1: A", "  ↺ D"}));
    EXPECT_EQ(secondary_text(entries[3]), "closed · 3 min left");
    // Typing a position puts that tab first.
    EXPECT_EQ(entries[switcher_matches("3", entries, 0).front().index].label, "3: C");
}

TEST(Switcher, Labels) {
    EXPECT_EQ(open_label(0, "shell", false), "1: shell");
    EXPECT_EQ(open_label(11, "vim", true), "★ 12: vim");
    Entry local{Entry::Kind::Open, 0, 0, 0, "1: box", {}, true};
    EXPECT_EQ(row_text(local, false, true), "▸ ⌂ 1: box");
    const Clock::time_point now = Clock::now();
    // The limit is strict: exactly 15 minutes is not yet too long, one nanosecond more is.
    EXPECT_FALSE(idle_too_long(now - 15min, now, 15));
    EXPECT_TRUE(idle_too_long(now - 15min - 1ns, now, 15));
}

TEST(Switcher, TimeLeft) {
    const Clock::time_point now = Clock::now();
    struct Case {
        Clock::duration left;
        std::uint64_t minutes;
        const char* text;
    };
    // A started minute counts as a whole one, so 61 s gives 2, and 60 s is the longest time that
    // reads "under a minute". Time already past gives 0 instead of wrapping the unsigned count.
    const Case cases[] = {
        {61s, 2, "closed · 2 min left"},
        {60s, 1, "closed · under a minute left"},
        {60s + 1ns, 2, "closed · 2 min left"},
        {1s, 1, "closed · under a minute left"},
        {0s, 0, "closed · under a minute left"},
        {-5s, 0, "closed · under a minute left"},
        {4min + 30s, 5, "closed · 5 min left"},
    };
    for (const Case& c : cases) {
        // Closed five minutes' window ago, plus what is left.
        const std::uint64_t m = minutes_left(now - 5min + c.left, now, 5);
        EXPECT_EQ(m, c.minutes) << c.text;
        Entry e{Entry::Kind::Closed, 0, 1, m, "x", {}, false};
        EXPECT_EQ(secondary_text(e), c.text);
    }
    // The window is held to a day.
    EXPECT_EQ(minutes_left(now, now, 100000), 1440u);
}

TEST(Switcher, LongFoldersAndBudget) {
    // Sixty characters against a limit of 50 that includes the "…": the last 49 are kept, so the
    // end of the path stays readable.
    Entry e{Entry::Kind::Open, 0, 0, 0, "1: x", std::string(10, 'a') + std::string(50, 'b'), false};
    EXPECT_EQ(secondary_text(e), "…" + std::string(49, 'b'));
    e.folder = std::string(50, 'c');
    EXPECT_EQ(secondary_text(e), std::string(50, 'c'));
    e.folder = std::nullopt;
    EXPECT_EQ(secondary_text(e), "");
    // 560 − 8 − 8 − 10 × 6.6 − 12 = 466 → 55 characters of 8.4.
    EXPECT_EQ(title_budget(560, 10, 8.4f, 6.6f), 55u);
    // Here the fixed parts need more than there is, 40 − 8 − 8 − 66 − 12 = −54, and the budget
    // stops at 0.
    EXPECT_EQ(title_budget(40, 10, 8.4f, 6.6f), 0u);
}

TEST(Switcher, ClosedStaysAfterOpenEvenWhenBetter) {
    std::vector<Entry> entries{
        {Entry::Kind::Open, 0, 0, 0, "1: build", "/home/x", false},
        {Entry::Kind::Closed, 0, 9, 4, "logs", "/var/log", false},
    };
    const auto m = switcher_matches("log", entries, 0);
    ASSERT_EQ(m.size(), 1u);  // "1: build" holds no l-o-g in order; the folder neither
    EXPECT_EQ(m[0].index, 1u);
    // "o" is in the label "logs" but only in the folder of "1: build", and the open tab still
    // comes first.
    const auto both = switcher_matches("o", entries, 0);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].index, 0u);
}

} // namespace
} // namespace tallowin::switcher
