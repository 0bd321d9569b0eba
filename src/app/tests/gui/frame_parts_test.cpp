// A frame drawn only in the boxes about what changed since the last one, over
// the last one's picture, is the picture the frame draws whole: with real
// OpenGL read back, shapes that overlap and blend, text, and a line.

#include "gl_frame.hpp"
#include "ui/frame_damage.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>

namespace tallowin::app {
namespace {

// A panel of meters at `tick`: what each tick changes (a number, a dot that
// moves over a translucent row, a line of text) is small and apart.
void meters_at(ImDrawList* dl, int tick) {
    dl->AddRectFilled({0, 0}, {320, 160}, IM_COL32(10, 12, 14, 255));
    dl->AddRectFilled({8, 8}, {312, 40}, IM_COL32(30, 40, 50, 200), 2.0f);
    dl->AddText({12, 12}, IM_COL32(120, 130, 140, 255), "CPU");
    dl->AddText({270, 12}, IM_COL32(90, 230, 220, 255), (std::to_string(20 + tick) + "%").c_str());
    // A translucent dot that moves over the rows beneath it.
    dl->AddCircleFilled({40.0f + 6.0f * static_cast<float>(tick), 60}, 9, IM_COL32(250, 80, 80, 140));
    dl->AddRectFilled({8, 50}, {312, 70}, IM_COL32(0, 200, 0, 90));
    dl->PushClipRect({8, 80}, {312, 120}, true);
    ImVec2 points[12];
    for (int i = 0; i < 12; ++i)
        points[i] = {8.0f + 27.5f * static_cast<float>(i),
                     100.0f + 15.0f * std::sin(0.7f * static_cast<float>(i))};
    dl->AddPolyline(points, 12, IM_COL32(90, 230, 220, 255), ImDrawFlags_None, 1.25f);
    dl->PopClipRect();
    dl->AddText({12, 136}, IM_COL32(120, 130, 140, 255), tick % 2 ? "DISK read 1.2 MB/s" : "DISK read 0 B/s");
}

TEST_F(GlFrame, AFrameDrawnInThePartsThatChangedIsTheFrameDrawnWhole) {
    FrameDamage damage;
    // The atlas has its texture once the first frame has begun.
    const auto stable = [] { return ImGui::GetIO().Fonts->TexID; };
    const auto no_callbacks = [](const ImDrawCmd&) { return std::optional<std::uint64_t>(0); };
    (void)frame([](ImDrawList* dl) { meters_at(dl, 0); },
                [&](ImDrawData& data) { (void)damage.compare(data, stable(), no_callbacks); });
    for (int tick = 1; tick <= 4; ++tick) {
        std::size_t parts = 0;
        const auto in_parts = frame(
            [&](ImDrawList* dl) { meters_at(dl, tick); },
            [&](ImDrawData& data) {
                const std::optional<DamageBox> changed = damage.compare(data, stable(), no_callbacks);
                ASSERT_TRUE(changed);
                parts = damage.parts().size();
                clip_draw_data(data, damage.parts());
                glEnable(GL_SCISSOR_TEST);
                for (const DamageBox& b : damage.parts()) {
                    glScissor(static_cast<GLint>(b.x0), static_cast<GLint>(kHeight - b.y1),
                              static_cast<GLsizei>(b.x1 - b.x0), static_cast<GLsizei>(b.y1 - b.y0));
                    glClear(GL_COLOR_BUFFER_BIT);
                }
                glDisable(GL_SCISSOR_TEST);
                drop_unseen_triangles(data);
            },
            false);
        // The same frame again, drawn whole; the damage has seen it already.
        const auto whole = frame([&](ImDrawList* dl) { meters_at(dl, tick); });
        EXPECT_GT(parts, 1u) << "tick " << tick << ": the changes lie apart";
        EXPECT_EQ(differing(in_parts, whole), 0) << "tick " << tick;
        EXPECT_GT(lit(whole), kWidth * kHeight / 2);
    }
}

} // namespace
} // namespace tallowin::app
