/*
 * Checks the palette's arithmetic and key reading as plain calls, with no ImGui frame. Fixed
 * inputs go to the label budget, box size and key reader, while a blank query runs against the
 * real command table, so adding or regrouping commands changes the expected counts here.
 */
#include "views/palette/palette.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace tallowin::palette {
namespace {

// Limits count characters, not bytes: "Switch tab…" has 11, so a limit of 10 keeps nine and adds
// the ellipsis.
TEST(Palette, Ellipsize) {
    EXPECT_EQ(base::ellipsize("  New tab  ", 7), "New tab");
    EXPECT_EQ(base::ellipsize("New tab", 5), "New …");
    EXPECT_EQ(base::ellipsize("New tab", 1), "…");
    EXPECT_EQ(base::ellipsize("New tab", 0), "…");
    EXPECT_EQ(base::ellipsize("", 0), "");
    EXPECT_EQ(base::ellipsize("Switch tab…", 10), "Switch ta…");
}

TEST(Palette, LabelBudget) {
    // 620 − 16 − (2 × 7.2 + 14) = 575.6 → 68 characters.
    EXPECT_EQ(label_budget(620, 2), 68u);
    EXPECT_EQ(label_budget(45, 1), 1u);  // 7.8 points of room: still one
    // 30 − 16 − 14 leaves nothing.
    EXPECT_EQ(label_budget(30, 0), 0u);
    // The room is negative here, and the budget stops at 0 instead of wrapping.
    EXPECT_EQ(label_budget(10, 6), 0u);
}

TEST(Palette, BoxSize) {
    struct Case {
        float w, h, bw, bh;
    };
    // The minimum wins over the window: 200 × 150 still gives 240 × 160.
    const Case cases[] = {
        {1920, 1080, 620, 460}, {600, 500, 576, 400}, {200, 150, 240, 160}, {1000, 200, 620, 160},
    };
    for (const Case& c : cases) {
        const BoxSize b = box_size(c.w, c.h);
        EXPECT_EQ(b.w, c.bw) << c.w << "×" << c.h;
        EXPECT_EQ(b.h, c.bh) << c.w << "×" << c.h;
    }
}

TEST(Palette, ListKeys) {
    app::InputFrame in;
    in.events.push_back(app::ev::Key{app::Key::N, true, false, {.ctrl = true}});
    in.events.push_back(app::ev::Key{app::Key::Escape, true, false, {.shift = true}});
    in.events.push_back(app::ev::Key{app::Key::Up, false, false, {}});  // a release moves nothing
    const ListKeys k = read_list_keys(in);
    EXPECT_TRUE(k.down);
    EXPECT_TRUE(k.escape);
    EXPECT_FALSE(k.up);
    EXPECT_FALSE(k.enter);
}

TEST(Palette, EmptyQueryHasElevenHeadings) {
    const auto m = palette_matches("  ");
    ASSERT_EQ(m.size(), 37u);
    std::vector<std::string_view> groups;
    // Counts runs, not distinct names, so "agents" and "panes" each appear twice.
    for (const auto& x : m)
        if (groups.empty() || groups.back() != app::COMMANDS[x.index].group) groups.push_back(app::COMMANDS[x.index].group);
    EXPECT_EQ(groups, (std::vector<std::string_view>{"tabs", "deck", "agents", "panes", "kestrins", "daemon",
                                                      "machines", "obrix", "agents", "panes", "system"}));
}

} // namespace
} // namespace tallowin::palette
