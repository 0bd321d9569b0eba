// The machine windows' sizes on small and large screens.

#include "views/machines/machine_windows.hpp"

#include <gtest/gtest.h>

namespace tallowin::machine_windows {
namespace {

TEST(MachineWindowSizes, HeldBetweenTheSmallestAndLargest) {
    // The rows reach the upper limits, the lower limits and the range between. For 400 × 300 the
    // picker gets 376 × 276 and the list 276 - 150 = 126, while the dialog's height is already
    // held at 200.
    const struct {
        float screen_w, screen_h;
        WindowSize picker, dialog;
        float list;
    } cases[] = {
        {1000, 900, {460, 340}, {460, 200}, 190},
        {200, 150, {240, 160}, {240, 160}, 80},
        {400, 300, {376, 276}, {376, 200}, 126},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(picker_size(c.screen_w, c.screen_h), c.picker) << c.screen_w;
        EXPECT_EQ(new_local_size(c.screen_w, c.screen_h), c.dialog) << c.screen_w;
        EXPECT_FLOAT_EQ(list_height(c.picker.h), c.list) << c.screen_w;
    }
}

} // namespace
} // namespace tallowin::machine_windows
