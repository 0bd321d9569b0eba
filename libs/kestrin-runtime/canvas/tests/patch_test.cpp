/*
 * Checks how a canvas reports its changes to a receiver that keeps its own copy of the picture.
 * Drawing widens a dirty rectangle; take_patch compares that area with what was sent before,
 * returns the tight box of pixels that differ, or nothing, and clears the rectangle. full_frame
 * gives the whole picture and is the receiver's starting point. The tests go from single patches,
 * through the conversion to straight alpha, to a long random run in which a follower is rebuilt
 * from patches alone.
 */
#include "kestrin-runtime/canvas/canvas.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using kestrin_runtime::Canvas;
using kestrin_runtime::DirtyRect;
using kestrin_runtime::FramePatch;
using kestrin_runtime::unpremultiply_into;

// Compares four bytes at a time and stops at the first mismatch. A patch without pixels passes, so
// callers that need content check the size or the presence of the patch first.
bool every_pixel(const FramePatch& p, std::array<std::uint8_t, 4> want) {
    for (std::size_t i = 0; i < p.pixels.size(); i += 4)
        if (!std::equal(want.begin(), want.end(), p.pixels.begin() + static_cast<std::ptrdiff_t>(i))) return false;
    return true;
}

TEST(FramePatch, ANewCanvasSendsNothingButItsFullFrameIsOpaqueBlack) {
    Canvas c(20, 12);
    // A receiver can't learn the initial black from patches, since an untouched canvas has none to
    // give; it has to begin with full_frame.
    EXPECT_FALSE(c.take_patch());
    const FramePatch full = c.full_frame();
    EXPECT_EQ(full.x, 0u);
    EXPECT_EQ(full.y, 0u);
    EXPECT_EQ(full.width, 20u);
    EXPECT_EQ(full.height, 12u);
    EXPECT_EQ(full.pixels.size(), 20u * 12 * 4);
    EXPECT_TRUE(every_pixel(full, {0, 0, 0, 255}));
}

TEST(FramePatch, AResizedCanvasStartsBlackAtItsNewSizeAndKeepsItsDrawingState) {
    Canvas c(20, 12);
    c.set_fill(1, 0, 0, 1);
    c.set_font_size(14);
    c.fill_rect(0, 0, 4, 4);
    c.resize(0, 5000); // held to 1 … 4096
    EXPECT_EQ(c.width(), 1u);
    EXPECT_EQ(c.height(), 4096u);
    c.resize(30, 10);
    EXPECT_FALSE(c.take_patch()) << "what was drawn before is not sent again";
    EXPECT_TRUE(every_pixel(c.full_frame(), {0, 0, 0, 255}));
    EXPECT_EQ(c.font_size(), 14.0f);
    // Columns 26 to 29 and rows 6 to 9 end exactly at the bottom-right corner of the 30 × 10
    // canvas, so this also shows that drawing reaches the new bounds.
    c.fill_rect(26, 6, 4, 4);
    const auto patch = c.take_patch();
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->x, 26u);
    EXPECT_TRUE(every_pixel(*patch, {255, 0, 0, 255})) << "in the fill colour set before";
}

TEST(FramePatch, OnlyTheChangedPixelsOfTheDirtyRectangleAreSent) {
    Canvas c(32, 32);
    c.set_fill(1, 0, 0, 1);
    c.fill_rect(10, 10, 5, 5);
    // The dirty rectangle is a cautious bound, here one pixel wider on each side than the square
    // at 10 to 15. The patch below is cut back to the pixels that really differ.
    EXPECT_EQ(c.dirty(), (DirtyRect{true, 9, 9, 16, 16}));
    const auto patch = c.take_patch();
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->x, 10u);
    EXPECT_EQ(patch->y, 10u);
    EXPECT_EQ(patch->width, 5u);
    EXPECT_EQ(patch->height, 5u);
    EXPECT_TRUE(every_pixel(*patch, {255, 0, 0, 255}));
    EXPECT_FALSE(c.dirty().set);

    // Drawing marks the area dirty without looking at the result. Only take_patch finds that no
    // byte differs, and it must still clear the mark, or the same area would be compared again
    // next time.
    c.fill_rect(10, 10, 5, 5); // the same picture again
    EXPECT_TRUE(c.dirty().set);
    EXPECT_FALSE(c.take_patch());
    EXPECT_FALSE(c.dirty().set);
    EXPECT_FALSE(c.take_patch());
}

TEST(FramePatch, OnePatchSpansEveryChangeAndWhatLiesBetween) {
    struct Case {
        const char* name;
        std::vector<std::array<std::uint32_t, 2>> points; // pixels painted white this frame
        std::uint32_t x, y, w, h;
    };
    // The expected box runs from the smallest to the largest coordinate of the points, whatever
    // order they come in. In the third case x spans 3 to 25 and y spans 2 to 15, which gives 23 ×
    // 14.
    const Case cases[] = {
        {"top-left and bottom-right", {{0, 0}, {31, 31}}, 0, 0, 32, 32},
        {"one pixel", {{7, 3}}, 7, 3, 1, 1},
        {"left found late, right found early", {{20, 2}, {25, 4}, {3, 9}, {8, 15}}, 3, 2, 23, 14},
        {"full width early, bottom row far below", {{0, 1}, {31, 1}, {12, 5}, {5, 30}}, 0, 1, 32, 30},
        {"a column", {{16, 4}, {16, 5}, {16, 6}, {16, 20}}, 16, 4, 1, 17},
        {"odd widths over eight-byte words", {{1, 6}, {2, 6}, {28, 6}}, 1, 6, 28, 1},
    };
    for (const Case& k : cases) {
        Canvas c(32, 32);
        c.set_fill(1, 1, 1, 1);
        for (const auto& p : k.points)
            c.fill_rect(p[0], p[1], 1, 1);
        const auto patch = c.take_patch();
        ASSERT_TRUE(patch) << k.name;
        EXPECT_EQ(patch->x, k.x) << k.name;
        EXPECT_EQ(patch->y, k.y) << k.name;
        EXPECT_EQ(patch->width, k.w) << k.name;
        EXPECT_EQ(patch->height, k.h) << k.name;
        ASSERT_EQ(patch->pixels.size(), std::size_t{k.w} * k.h * 4) << k.name;
        for (const auto& p : k.points) {
            // Patch rows are packed at the patch's own width, not the canvas's. Point (25, 4) in
            // the box at (3, 2), 23 wide, is pixel 2 · 23 + 22 = 68, so byte 272.
            const std::size_t at = ((p[1] - k.y) * k.w + (p[0] - k.x)) * 4;
            EXPECT_EQ(patch->pixels[at], 255) << k.name;
        }
        EXPECT_FALSE(c.take_patch()) << k.name << ": the shadow caught up";
    }
}

TEST(FramePatch, PixelsLeaveInStraightAlpha) {
    struct Case {
        std::array<std::uint8_t, 4> stored, sent;
    };
    // Half the alpha is added before dividing, to round to nearest: 64 at alpha 128 gives (16320 +
    // 64) / 128 = 128. Alpha 0 has nothing to divide by and yields four zeros, whatever colour was
    // stored.
    const Case cases[] = {
        {{64, 0, 0, 128}, {128, 0, 0, 128}}, {{1, 2, 3, 0}, {0, 0, 0, 0}},
        {{9, 8, 7, 255}, {9, 8, 7, 255}},    {{200, 50, 1, 100}, {255, 128, 3, 100}}, // (c·255 + 50) / 100, held to 255
        {{1, 1, 1, 3}, {85, 85, 85, 3}},
    };
    for (const Case& k : cases) {
        // The byte already in the output must survive, since the function adds to the end and
        // doesn't clear.
        std::vector<std::uint8_t> out{42};
        unpremultiply_into(k.stored, out);
        ASSERT_EQ(out.size(), 5u);
        EXPECT_EQ(out[0], 42) << "appends";
        EXPECT_TRUE(std::equal(k.sent.begin(), k.sent.end(), out.begin() + 1))
            << int(out[1]) << "," << int(out[2]) << "," << int(out[3]) << "," << int(out[4]);
    }
    // The same pixels in a long row among opaque ones, across the copier's 32-byte stretches.
    std::vector<std::uint8_t> row, want;
    // Each round puts one more opaque pixel before each case, from 0 to 8, so the translucent ones
    // land at shifting places within the eight-pixel stretches. The row comes to 225 pixels, which
    // leaves one over after 28 full stretches.
    for (int rep = 0; rep < 9; ++rep)
        for (const Case& k : cases) {
            for (int pad = 0; pad < rep; ++pad) {
                row.insert(row.end(), {7, 7, 7, 255});
                want.insert(want.end(), {7, 7, 7, 255});
            }
            row.insert(row.end(), k.stored.begin(), k.stored.end());
            want.insert(want.end(), k.sent.begin(), k.sent.end());
        }
    std::vector<std::uint8_t> out;
    unpremultiply_into(row, out);
    EXPECT_EQ(out, want);
}

// Frames of random drawing, each patch laid onto a copy of the tile's image:
// the copy always equals the canvas, and each patch is the box of what changed.
TEST(FramePatch, PatchesKeepAFollowerEqualToTheCanvas) {
    Canvas c(40, 24);
    std::vector<std::uint8_t> tile = c.full_frame().pixels;
    std::mt19937 random(7);
    const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    for (int frame = 0; frame < 200; ++frame) {
        const std::vector<std::uint8_t> before = tile;
        // Every fourth frame draws nothing, which also exercises take_patch on an idle canvas.
        // Every third frame uses random alpha, so blending over earlier frames is covered too.
        for (int k = 0; k < frame % 4; ++k) {
            c.set_fill(uniform(0, 1), uniform(0, 1), uniform(0, 1), frame % 3 ? 1.0 : uniform(0, 1));
            if (k % 2)
                c.fill_rect(uniform(-5, 40), uniform(-5, 24), uniform(0, 9), uniform(0, 9));
            else
                c.fill_circle(uniform(0, 40), uniform(0, 24), uniform(0, 4));
        }
        const auto patch = c.take_patch();
        if (patch) {
            for (std::uint32_t row = 0; row < patch->height; ++row)
                std::copy_n(patch->pixels.begin() + std::ptrdiff_t{row} * patch->width * 4, patch->width * 4,
                            tile.begin() + (std::ptrdiff_t{patch->y + row} * 40 + patch->x) * 4);
        }
        // Stops at the first mismatch, because a wrong follower would carry the error into the
        // frames after it.
        ASSERT_EQ(tile, c.full_frame().pixels) << "frame " << frame;
        // The box of changed pixels, found the slow way.
        std::uint32_t x0 = 40, y0 = 24, x1 = 0, y1 = 0;
        for (std::uint32_t y = 0; y < 24; ++y)
            for (std::uint32_t x = 0; x < 40; ++x)
                if (!std::equal(before.begin() + (y * 40 + x) * 4, before.begin() + (y * 40 + x) * 4 + 4,
                                tile.begin() + (y * 40 + x) * 4)) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x + 1);
                    y1 = std::max(y1, y + 1);
                }
        // Any changed pixel makes x1 at least 1, so 0 means that the frame left the picture as it
        // was and there is no box to compare.
        if (x1 == 0) continue;
        ASSERT_TRUE(patch) << "frame " << frame;
        EXPECT_EQ(patch->x, x0) << "frame " << frame;
        EXPECT_EQ(patch->y, y0) << "frame " << frame;
        EXPECT_EQ(patch->x + patch->width, x1) << "frame " << frame;
        EXPECT_EQ(patch->y + patch->height, y1) << "frame " << frame;
    }
}

} // namespace
