// Large opaque rectangles turned into clears draw the same picture as the
// rectangles themselves, with real OpenGL read back.

#include "gl_frame.hpp"
#include "ui/solid_fills.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tallowin::app {
namespace {

// Fills under and over text and each other, as windows and tiles stack them.
void stacked_fills(ImDrawList* dl) {
    dl->AddRectFilled({0, 10}, {320, 160}, IM_COL32(12, 10, 6, 255));           // a window
    dl->AddText({4, 12}, IM_COL32(255, 255, 255, 255), "hidden under the next fill");
    dl->AddRectFilled({14, 20}, {306, 150}, IM_COL32(18, 15, 10, 255));         // its frame
    dl->AddText({20, 24}, IM_COL32(200, 220, 90, 255), "shown");
    dl->PushClipRect({30, 40}, {250, 120}, true);
    dl->AddRectFilled({24, 36}, {296, 140}, IM_COL32(40, 30, 200, 255));        // clipped by its tile
    dl->AddRectFilled({60, 50}, {200, 110}, IM_COL32(0, 200, 0, 128));          // translucent: drawn
    dl->AddRectFilled({100.5f, 60}, {180.5f, 100}, IM_COL32(200, 0, 0, 255));   // off the pixel grid: drawn
    dl->AddRectFilled({40, 45}, {60, 60}, IM_COL32(90, 90, 90, 255));           // small: drawn
    dl->PopClipRect();
    dl->AddRectFilled({200, 0}, {320, 60}, IM_COL32(250, 120, 0, 255), 6.0f);   // rounded: drawn
    dl->AddRectFilled({260, 100}, {330, 170}, IM_COL32(220, 220, 220, 255));    // past the edge
    dl->AddText({262, 110}, IM_COL32(0, 0, 0, 255), "over");
}

TEST_F(GlFrame, SolidFillsClearTheSamePixelsTheRectanglesDraw) {
    const auto drawn = frame(stacked_fills);
    int converted = -1;
    SolidFills fills;
    const auto cleared = frame(stacked_fills, [&](ImDrawData& data) { converted = fills.convert(data); });
    EXPECT_EQ(converted, 4);
    EXPECT_GT(lit(drawn), 300 * 140);
    EXPECT_EQ(differing(cleared, drawn), 0);
}

TEST_F(GlFrame, SolidFillsOnAScaledFramebufferFollowTheScale) {
    // Half-pixel corners at a scale of two land on whole framebuffer pixels.
    auto paint = [](ImDrawList* dl) {
        dl->AddRectFilled({10.5f, 10.5f}, {150.5f, 70.5f}, IM_COL32(30, 60, 90, 255));
        dl->AddRectFilled({20, 20}, {60, 50}, IM_COL32(90, 60, 30, 255));
    };
    SolidFills fills;
    int converted = -1;
    const auto half = [&](ImDrawData& data) {
        data.DisplaySize = {kWidth / 2.0f, kHeight / 2.0f};
        data.FramebufferScale = {2, 2};
    };
    const auto drawn = frame(paint, half);
    const auto cleared = frame(paint, [&](ImDrawData& data) {
        half(data);
        converted = fills.convert(data);
    });
    EXPECT_EQ(converted, 2);
    EXPECT_GT(lit(drawn), 270 * 110);
    EXPECT_EQ(differing(cleared, drawn), 0);
}

} // namespace
} // namespace tallowin::app
