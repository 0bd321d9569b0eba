#include "views/daemon/face_painter.hpp"

#include "daemon/face/zeln_avatar.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>

using namespace tallowin;

TEST(FacePainter, PremultipliedColoursBecomeStraight) {
    EXPECT_EQ(views::straight_color({10, 20, 30, 255}), IM_COL32(10, 20, 30, 255));
    EXPECT_EQ(views::straight_color({50, 25, 0, 128}), IM_COL32(100, 50, 0, 128));
    EXPECT_EQ(views::straight_color({0, 0, 0, 0}), 0u);
}

TEST(FacePainter, AnAvatarFillsOneRectanglePerSquare) {
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context(ImGui::CreateContext(), ImGui::DestroyContext);
    ImDrawList list(ImGui::GetDrawListSharedData());
    list._ResetForNewFrame();
    list.PushClipRect({0, 0}, {1000, 1000});
    auto avatar = daemon::Avatar::from_text("mosaikon 1\nsize 2x1\npalette aurora\nsprite dot 2x1\nRR\nanim idle loop\nstep dot\n");
    ASSERT_TRUE(avatar);
    views::ImGuiFacePainter painter(list, 2.0f);
    (void)avatar->play(painter, {0, 0, 20, 10});
    // Two pixels and six halo squares, four vertices each.
    EXPECT_EQ(list.VtxBuffer.Size, 8 * 4);
    EXPECT_EQ(list.VtxBuffer[list.VtxBuffer.Size - 1].col, IM_COL32(0xff, 0x4d, 0x6a, 255));
}
