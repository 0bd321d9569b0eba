/*
 * Checks that a premultiplied colour is turned back into a straight one, and that painting a tiny
 * grid puts the expected vertices into a bare ImDrawList.
 */
#include "views/daemon/face_painter.hpp"

#include "daemon/face/zeln_avatar.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>

using namespace tallowin;

TEST(FacePainter, PremultipliedColoursBecomeStraight) {
    EXPECT_EQ(views::straight_color({10, 20, 30, 255}), IM_COL32(10, 20, 30, 255));
    // Each channel is divided by the alpha: 50 * 255 / 128 is 99.6, rounded to 100, and 25 gives
    // 49.8, rounded to 50.
    EXPECT_EQ(views::straight_color({50, 25, 0, 128}), IM_COL32(100, 50, 0, 128));
    // Alpha 0 leaves nothing to divide by, so the result is fully clear.
    EXPECT_EQ(views::straight_color({0, 0, 0, 0}), 0u);
}

TEST(FacePainter, AFrameFillsOneRectanglePerSquare) {
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context(ui::testing::fresh_context(), ImGui::DestroyContext);
    // The shared data belongs to the current context, so the context has to be made first.
    ImDrawList list(ImGui::GetDrawListSharedData());
    list._ResetForNewFrame();
    list.PushClipRect({0, 0}, {1000, 1000});
    mosaikon::Grid dot(2, 1, *mosaikon::palette::aurora().index_of(U'R'));
    views::ImGuiFacePainter painter(list, 2.0f);
    daemon::avatar_paint::paint_grid(painter, {0, 0, 20, 10}, dot, mosaikon::palette::aurora(), {40, 40, 40, 128});
    // Two pixels and six halo squares, four vertices each.
    EXPECT_EQ(list.VtxBuffer.Size, 8 * 4);
    // The last vertex has the pixel's opaque colour, so the halo lies beneath the pixels.
    EXPECT_EQ(list.VtxBuffer[list.VtxBuffer.Size - 1].col, IM_COL32(0xff, 0x4d, 0x6a, 255));
}
