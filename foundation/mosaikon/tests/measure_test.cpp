/*
 * Checks the numbers measured from anims and sprites and the advice written from them. anim_of and
 * sprite_of build the inputs by hand, so motion and shape can be tested without the parser; only
 * the document test starts from text. Many expectations compare whole note lists, so an additional
 * note, a new order or a changed word makes them fail. The drawings are sized so that the
 * percentages can be worked out by hand.
 */
#include "helpers.hpp"
#include "mosaikon/measure.hpp"
#include "mosaikon/reply.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;

namespace {

// Gives every frame the same duration and makes each start where the one before ends: three frames
// of 100ms start at 0, 100 and 200, with a total of 300. The anim takes its size from the last
// grid, so the grids should share one size.
BakedAnim anim_of(std::vector<Grid> grids, std::uint32_t each, AnimMode mode = AnimMode::Loop) {
    BakedAnim b{"walk", {}, 0, 0, 0, mode};
    std::uint32_t start = 0;
    for (auto& g : grids) {
        // The size has to be read before the grid is moved into the frame.
        b.width = g.width, b.height = g.height;
        b.frames.push_back({std::move(g), each, start});
        start += each;
    }
    b.total = start;
    return b;
}

// A transparent grid with a single drawn cell; 0 is the first palette entry, not an empty cell.
Grid with_cell(std::uint16_t w, std::uint16_t h, std::uint32_t x, std::uint32_t y) {
    Grid g(w, h);
    g.set(x, y, 0);
    return g;
}

// The first row sets the width, and every key must be in aurora because the lookup is dereferenced
// unchecked.
Sprite sprite_of(std::initializer_list<std::string_view> rows) {
    auto p = palette::aurora();
    Grid g(static_cast<std::uint16_t>(rows.begin()->size()), static_cast<std::uint16_t>(rows.size()));
    std::uint32_t y = 0;
    for (auto r : rows) {
        for (std::uint32_t x = 0; x < r.size(); ++x)
            if (r[x] != '.') g.set(x, y, *p.index_of(static_cast<unsigned char>(r[x])));
        ++y;
    }
    return {"s", g, {}};
}

} // namespace

TEST(Motion, FrameStepsFollowThePlayOrder) {
    auto a = with_cell(4, 4, 0, 0), b = with_cell(4, 4, 3, 3);
    auto loop = MotionMeasure::measure(anim_of({a, b}, 100));
    // Going from `a` to `b` clears one cell and sets another, 2 of 16. The way back changes the
    // same two, so the wrap of a loop leaves the mean as it is.
    EXPECT_FLOAT_EQ(loop.mean_change, 2.0f / 16);
    EXPECT_FLOAT_EQ(loop.min_overlap, 0);
    EXPECT_NE(loop.notes()[0].find("barely overlap (0% of the shape is shared)"), std::string::npos);
    auto once = MotionMeasure::measure(anim_of({a, b}, 100, AnimMode::Once));
    EXPECT_FLOAT_EQ(once.mean_change, 2.0f / 16);
    auto pp = MotionMeasure::measure(anim_of({a, b, a}, 100, AnimMode::PingPong));
    // Counts the baked frames, not the ones shown again on the way back.
    EXPECT_EQ(pp.frames, 3u);
}

TEST(Motion, SpeedSlideshowAndSummaryNotes) {
    Grid g(64, 64, 0);
    std::vector<Grid> frames;
    for (int i = 0; i < 8; ++i) {
        Grid f = g;
        // Frame i recolours its own 20 cells, so neighbouring frames differ in 40 of 4096 cells,
        // or 0.98%, which the note prints as 1.0%.
        for (int k = 0; k < 20; ++k) f.cells[static_cast<std::size_t>(i * 20 + k)] = 1;
        frames.push_back(f);
    }
    auto calm = MotionMeasure::measure(anim_of(frames, 100));
    EXPECT_FLOAT_EQ(calm.fps, 10);
    auto notes = calm.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Anim `walk` changes only 1.0% of its pixels per frame — the motion is so small it will be "
                        "invisible. Move by whole pixels: `amount=2` on a tween, not 1.");
    std::vector<Grid> four(frames.begin(), frames.begin() + 4);
    // 1000 / 30 is 33.3 frames per second, printed as 33. These frames also move too little, so
    // the speed note is looked for at the end of the list.
    auto fast = MotionMeasure::measure(anim_of(four, 30)).notes();
    EXPECT_EQ(fast.back(), "Anim `walk` runs at 33 frames per second — far too fast to see. Pixel animation reads best "
                           "at 6–12 fps; use `each 120ms`.");
    auto slow = MotionMeasure::measure(anim_of(four, 600)).notes();
    EXPECT_NE(slow.back().find("never shows a frame for less than 600ms"), std::string::npos);
    auto single = MotionMeasure::measure(anim_of({g}, 100)).notes();
    EXPECT_EQ(single, std::vector<std::string>{
                          "Anim `walk` is a single frame — it cannot move. Add a second step, or a `tween`."});
    // Identical frames get this single note, without the one about small motion.
    auto frozen = MotionMeasure::measure(anim_of({g, g, g}, 100)).notes();
    ASSERT_EQ(frozen.size(), 1u);
    EXPECT_NE(frozen[0].find("3 frames but they are all PIXEL-IDENTICAL"), std::string::npos);
    Grid h = g;
    // 400 of 4096 cells is 9.8%, printed as 10%, and two frames of 100ms make the 200ms.
    for (int k = 0; k < 400; ++k) h.cells[static_cast<std::size_t>(k)] = 1;
    auto sound = MotionMeasure::measure(anim_of({g, h}, 100)).notes();
    EXPECT_EQ(sound, std::vector<std::string>{"Anim `walk` moves: 2 frames, 200ms, 10% of pixels changing per frame."});
}

TEST(SpriteMeasure, Notes) {
    auto empty = SpriteMeasure::measure(sprite_of({"......", "......"}), palette::aurora()).notes();
    EXPECT_EQ(empty.size(), 1u);
    EXPECT_NE(empty[0].find("COMPLETELY EMPTY"), std::string::npos);
    auto flat = SpriteMeasure::measure(sprite_of({"......", ".rrrr.", ".rrrr.", ".rrrr.", ".rrrr.", "......"}),
                                       palette::aurora());
    EXPECT_EQ(flat.colors, 1u);
    EXPECT_FALSE(flat.outlined);
    auto notes = flat.notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("single flat color"), std::string::npos);
    EXPECT_NE(notes[1].find("no dark outline"), std::string::npos);
    // 16 of 36 cells are drawn, which is 44%. The colours are `k`, `r` and `R`, and red counts as
    // shaded because both its light and dark halves are used.
    auto good = SpriteMeasure::measure(sprite_of({"......", ".kkkk.", ".kRrk.", ".krRk.", ".kkkk.", "......"}),
                                       palette::aurora());
    EXPECT_EQ(good.shaded, 1u);
    EXPECT_TRUE(good.outlined);
    EXPECT_EQ(good.notes(), std::vector<std::string>{
                                "`s` is structurally sound: 44% filled, 3 colors, 1 shaded, one connected shape, outlined."});
    // The four pixels are at least two cells apart, so none has a neighbour. On this tiny sprite
    // that must be the only note.
    auto tiny = SpriteMeasure::measure(sprite_of({"k.k.k", ".....", "k...."}), palette::aurora());
    EXPECT_TRUE(tiny.tiny);
    EXPECT_EQ(tiny.notes(), std::vector<std::string>{"`s` has 4 lone pixels floating with no neighbours. Delete them or "
                                                     "attach them to the body — single stray pixels look like dirt on "
                                                     "the screen."});
    auto full = SpriteMeasure::measure(sprite_of({"kkkkkk", "kkkkkk", "kkkkkk", "kkkkkk", "kkkkkk", "kkkkkk"}),
                                       palette::aurora());
    EXPECT_TRUE(full.touches_border);
    EXPECT_EQ(full.cut_edges, 4u);
    // All 36 cells are black, but only the 4x4 inside the rim counts as fill: the 20 border cells
    // are taken as outline.
    EXPECT_FLOAT_EQ(full.black_fill, 16.0f / 36);
}

TEST(DocumentMeasure, LeavesOutAnimsThatDoNotBakeAndNotesTheBudget) {
    // `ok` has two steps that refer to sprite `a`, while `bad` asks for `x`, which is not declared
    // and so cannot bake.
    auto doc = zeln::parse_reply("mosaikon 1\nsize 2x1\nsprite a\nkk\nanim ok\nstep a\nstep a[dim]\nanim bad\nstep x\n")
                   .document;
    auto m = measure_document(doc);
    EXPECT_EQ(m.sprites.size(), 1u);
    ASSERT_EQ(m.anims.size(), 1u);
    EXPECT_EQ(m.anims[0].name, "ok");
    // 129 copies on top of `ok` and `bad` make the 131 in the note. Over the limit no anim is
    // measured at all, rather than the first few.
    for (int i = 0; i < 129; ++i) doc.anims.push_back(doc.anims[0]);
    auto over = measure_document(doc);
    EXPECT_TRUE(over.anims.empty());
    EXPECT_TRUE(over.note->starts_with("The anims were not measured: this document declares 131 anims"));
}
