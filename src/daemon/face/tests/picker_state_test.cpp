/*
 * Checks the face picker's arithmetic and its open and close cycle. Selection, sizes and pacing
 * are plain functions tested by value; the last test writes real avatar files to a temporary
 * folder, looks up the matching preset's index and opens the picker on it.
 */
#include "daemon/face/picker_state.hpp"
#include "daemon/face/presets.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace tallowin::daemon;
using namespace tallowin::daemon::face;
using testing_support::TempDir;

// Indexes run row by row, 0 to 2 and then 3 to 5. Left and right step through the whole list and
// wrap at its ends, so 2 goes on to 3. Up and down move by 3 modulo 6, so 4 goes to 1.
TEST(AvatarPicker, ArrowsWrapOverThreeColumnsAndTwoRows) {
    struct Case {
        std::size_t from;
        Arrow arrow;
        std::size_t to;
    };
    const Case cases[] = {
        {5, Arrow::Right, 0},  // core → glyph
        {0, Arrow::Left, 5},   // and back to core
        {1, Arrow::Up, 4},     // owl → crab, the other row
        {4, Arrow::Down, 1},
        {3, Arrow::Down, 0},
        {2, Arrow::Right, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(move_selection(c.from, c.arrow), c.to) << c.from << " arrow " << static_cast<int>(c.arrow);
}

// 200 and 209 both meet the lower limit of 80, while 410 gives 280. Repaints come no faster than 8
// ms apart. The picker takes 24 less than the space each way (400 gives 376), held between 240x160
// and 444x560.
TEST(AvatarPicker, SizesAndPacing) {
    EXPECT_EQ(grid_scroll_height(200), 80);
    EXPECT_EQ(grid_scroll_height(209), 80);
    EXPECT_EQ(grid_scroll_height(410), 280);
    EXPECT_EQ(paced_repaint(std::chrono::milliseconds(2)), std::chrono::milliseconds(8));
    EXPECT_EQ(paced_repaint(std::chrono::milliseconds(20)), std::chrono::milliseconds(20));
    const PickerSize small = picker_size(100, 100), large = picker_size(1920, 1080), mid = picker_size(400, 300);
    EXPECT_EQ(small.width, 240);
    EXPECT_EQ(small.height, 160);
    EXPECT_EQ(large.width, 444);
    EXPECT_EQ(large.height, 560);
    EXPECT_EQ(mid.width, 376);
    EXPECT_EQ(mid.height, 276);
}

TEST(AvatarPicker, OpensOnTheInstalledPresetElseTheFirst) {
    TempDir dir("picker");
    EXPECT_EQ(installed_index(dir.path()), 0u) << "no avatar.zeln";
    dir.write("avatar.zeln", "mosaikon 1\nsize 8x8\npalette aurora\n");
    EXPECT_EQ(installed_index(dir.path()), 0u) << "a face of the user's own";
    // Replaces the user's file written above, so the same folder now holds a recognised face.
    ASSERT_TRUE(presets::install(*presets::find("wisp"), dir.path()));
    EXPECT_EQ(installed_name(dir.path()), "wisp");
    EXPECT_EQ(installed_index(dir.path()), 3u);

    AvatarPicker picker;
    // A leftover message, set so that opening can be seen to clear it.
    picker.status = "could not install: earlier";
    picker.open_on(installed_index(dir.path()));
    EXPECT_TRUE(picker.open);
    EXPECT_EQ(picker.selected, 3u);
    EXPECT_EQ(picker.generation, 1u);
    EXPECT_FALSE(picker.status);
    ASSERT_EQ(picker.previews.size(), kPresetCount);
    for (const auto& p : picker.previews) EXPECT_TRUE(p.has_value());
    picker.close();
    EXPECT_FALSE(picker.open);
    EXPECT_TRUE(picker.previews.empty());
    picker.open_on(0);
    // The generation counts openings and closing does not reset it.
    EXPECT_EQ(picker.generation, 2u);
}
