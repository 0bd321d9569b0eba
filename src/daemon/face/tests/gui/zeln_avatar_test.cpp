/*
 * Checks how an avatar picks, times, bakes and paints its animations, mostly with a one-pixel
 * sprite on a 4x4 canvas. Time is passed in as fixed points after `kT0`, so expected delays are
 * exact and no test sleeps. Painting goes to a recording painter whose list of fills is then
 * compared by colour, place and order. Layout, time left, halo and palette handling are also
 * tested directly through the `avatar_paint` functions, without a document.
 */
#include "daemon/face/zeln_avatar.hpp"

#include "daemon/face/tests/face_fixture.hpp"
#include "daemon/face/tests/recording_painter.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"
#include "theme.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tallowin::daemon;
using namespace std::chrono_literals;
using tallowin::daemon::face::PaintRect;
using tallowin::daemon::face::PremulColor;
using tallowin::daemon::face_test::RecordingPainter;
using tallowin::daemon::test_support::LogCapture;

namespace {

// Far enough from the clock's epoch that a moment before it, such as `kT0 - 1s`, is still an
// ordinary positive time.
const Avatar::Clock::time_point kT0{std::chrono::hours(100)};

// Loads a document with one opaque 1x1 sprite, `dot`, and the given animations. The load time is
// `kT0`, so `started()` reads `kT0` until a mood switches the animation. A refused document
// throws, which fails the test with the loader's own message.
Avatar avatar_of(std::string_view anims) {
    auto a = Avatar::from_text(std::string("mosaikon 1\nsize 4x4\npalette aurora\nsprite dot 1x1\nR\n") +
                                   std::string(anims),
                               kT0);
    if (!a) throw std::runtime_error(a.error().message);
    return std::move(*a);
}

// Frames of the given lengths whose pixels all differ, or are all alike.
mosaikon::BakedAnim baked(std::vector<std::uint32_t> durations, mosaikon::AnimMode mode, bool alike = false) {
    mosaikon::BakedAnim a;
    a.mode = mode;
    a.total = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        mosaikon::Frame f;
        // Index `i` makes neighbouring frames differ; with `alike` each frame holds index 0.
        f.grid = mosaikon::Grid(1, 1, alike ? 0 : static_cast<std::uint8_t>(i));
        f.duration = durations[i];
        // The start is taken before the total grows: lengths 100, 200, 300 give starts 0, 100, 300
        // and a total of 600.
        f.start = a.total;
        a.total += durations[i];
        a.frames.push_back(f);
    }
    return a;
}

} // namespace

// The mood word carries spaces and a capital, and still matches. Preference comes from the mood's
// own list, not from document order: `listening` wins although `listen` stands before it.
// Animation names are matched by case, so `Listening` is passed over and `idle` plays. With no
// candidate and no `idle`, the first animation stays.
TEST(ZelnAvatar, MoodWordsPickTheFirstAnimTheDocumentHas) {
    struct Case {
        std::string_view anims;
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {"anim wave loop\nstep dot\nanim listen loop\nstep dot\nanim idle loop\nstep dot\nanim listening loop\nstep dot\n",
         "listening"},
        {"anim wave loop\nstep dot\nanim idle loop\nstep dot\nanim listen loop\nstep dot\n", "listen"},
        {"anim wave loop\nstep dot\nanim idle loop\nstep dot\nanim Listening loop\nstep dot\n", "idle"},
        {"anim wave loop\nstep dot\nanim thinking loop\nstep dot\n", "wave"},
    };
    for (const auto& c : cases) {
        auto a = avatar_of(c.anims);
        a.set_mood("  Watching ", kT0 + 1s);
        EXPECT_EQ(a.current(), c.expected) << c.anims;
    }
}

TEST(ZelnAvatar, TheFirstIdleIsTheDefault) {
    // The two `idle` animations differ only in step length, so the time left tells which one
    // plays. The colour swap is needed because identical frames would give no time at all.
    auto a = avatar_of("anim wave loop\nstep dot\nanim idle loop\nstep dot 10ms\nstep dot[swap=R>k] 10ms\n"
                       "anim idle loop\nstep dot 20ms\nstep dot[swap=R>k] 20ms\n");
    EXPECT_EQ(a.current(), "idle");
    RecordingPainter p;
    // 4 ms into a 10 ms step leaves 6 ms; the second `idle` would have left 16.
    EXPECT_EQ(a.play(p, {0, 0, 4, 4}, kT0 + 4ms), 6ms);
    auto only_wave = avatar_of("anim wave loop\nstep dot\nstep dot[flip=h]\n");
    EXPECT_EQ(only_wave.current(), "wave");
    only_wave.set_mood("celebrating", kT0 + 1s);
    EXPECT_EQ(only_wave.current(), "wave");
    // A mood that resolves to the animation already playing must not reset its start.
    EXPECT_EQ(only_wave.started(), kT0);
}

TEST(ZelnAvatar, TheSameAnimationGoesOnAndAnotherRestarts) {
    auto a = avatar_of("anim idle loop\nstep dot\nanim thinking loop\nstep dot\n");
    a.set_mood("thinking", kT0 + 1s);
    ASSERT_EQ(a.current(), "thinking");
    // `pondering` resolves to `thinking` too, so the start stays at one second. Going through
    // `idle` and back is a real switch and starts again at four.
    a.set_mood("pondering", kT0 + 2s);
    EXPECT_EQ(a.started(), kT0 + 1s);
    a.set_mood("idle", kT0 + 3s);
    a.set_mood("thinking", kT0 + 4s);
    EXPECT_EQ(a.current(), "thinking");
    EXPECT_EQ(a.started(), kT0 + 4s);
}

// The default animation is built while loading, so a step naming a sprite that does not exist
// refuses the whole document, as having no animations does. The reason for the failed build goes
// to the log, and the error names only the animation.
TEST(ZelnAvatar, DocumentsThatCannotPlayAreRefused) {
    LogCapture log;
    auto none = Avatar::from_text("mosaikon 1\nsize 4x4\npalette aurora\nsprite dot 1x1\nR\n");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "document defines no anims to play");
    auto broken = Avatar::from_text("mosaikon 1\nsize 4x4\npalette aurora\nsprite dot 1x1\nR\nanim idle loop\nstep ghost\n");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "default anim `idle` failed to build");
    EXPECT_EQ(log.starting_with("zeln_avatar: build timeline `idle`: ").size(), 1u);
    EXPECT_EQ(log.starting_with("zeln_avatar: parsed with ").size(), 2u);
}

// Animations other than the default are built when first played, so this document loads although
// `thinking` names a missing sprite. The failure is not remembered: two plays log two lines, and
// the baked count stays at the one for `idle`.
TEST(ZelnAvatar, ALaterAnimThatCannotBakePaintsNothingAndTriesAgain) {
    LogCapture log;
    auto a = avatar_of("anim idle loop\nstep dot\nanim thinking loop\nstep ghost\n");
    a.set_mood("thinking", kT0);
    RecordingPainter p;
    EXPECT_FALSE(a.play(p, {0, 0, 10, 10}, kT0));
    EXPECT_FALSE(a.play(p, {0, 0, 10, 10}, kT0));
    EXPECT_TRUE(p.fills.empty());
    EXPECT_EQ(log.starting_with("zeln_avatar: build timeline `thinking`: ").size(), 2u);
    EXPECT_EQ(a.baked_count(), 1u);
}

// Loading bakes `idle`, the first play bakes `typing`, and the second play reuses it. With two 100
// ms steps, 30 ms leaves 70 of the first and 150 ms leaves 50 of the second.
TEST(ZelnAvatar, EachAnimIsBakedOnce) {
    auto a = avatar_of("anim idle loop\nstep dot\nanim typing loop\nstep dot 100ms\nstep dot[swap=R>k] 100ms\n");
    EXPECT_EQ(a.baked_count(), 1u);
    a.set_mood("typing", kT0);
    RecordingPainter p;
    EXPECT_EQ(a.play(p, {0, 0, 10, 10}, kT0 + 30ms), 70ms);
    EXPECT_EQ(a.play(p, {0, 0, 10, 10}, kT0 + 150ms), 50ms);
    EXPECT_EQ(a.baked_count(), 2u);
    // A clock that reads earlier than the start counts as no time at all.
    EXPECT_EQ(a.play(p, {0, 0, 10, 10}, kT0 - 1s), 100ms);
}

TEST(ZelnAvatar, TimeLeftFollowsThePlayMode) {
    using mosaikon::AnimMode;
    struct Case {
        std::string_view what;
        mosaikon::BakedAnim anim;
        std::uint64_t elapsed;
        std::optional<std::uint64_t> left;
    };
    // Loop: 1250 modulo 600 is 50, which leaves 50 of the first 100; 350 falls in the frame from
    // 300 to 600 and leaves 250. Pingpong over four frames plays the inner two again on the way
    // back, so a cycle is 600, not 800: 450 is halfway through the first returning frame, and 610
    // is 10 into the next cycle. Once holds its last frame, so nothing is left at 300. A single
    // frame or identical frames never need a repaint.
    const std::vector<Case> cases = {
        {"loop, second pass", baked({100, 200, 300}, AnimMode::Loop), 1250, 50},
        {"loop, second frame", baked({100, 200, 300}, AnimMode::Loop), 350, 250},
        {"pingpong on the way back", baked({100, 100, 100, 100}, AnimMode::PingPong), 450, 50},
        {"pingpong second cycle", baked({100, 100, 100, 100}, AnimMode::PingPong), 610, 90},
        {"once, running", baked({100, 200}, AnimMode::Once), 120, 180},
        {"once, past its end", baked({100, 200}, AnimMode::Once), 300, std::nullopt},
        {"one frame", baked({100}, AnimMode::Loop), 10, std::nullopt},
        {"identical frames", baked({100, 200}, AnimMode::Loop, true), 10, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(avatar_paint::time_left(c.anim, c.elapsed), c.left) << c.what;
}

TEST(ZelnAvatar, CellsAreWholePhysicalPixelsAndTheCornerSitsOnThePixelGrid) {
    struct Case {
        std::string_view what;
        PaintRect rect;
        std::uint16_t side;
        float ppp;
        float cell, x0, y0;
    };
    // First row: 100x60 at 1.5 is 150x90 physical pixels, 90 / 16 rounds down to 5 per cell, and
    // the 80-pixel drawing is centred with 35 and 5 to spare. Second: a cell is at least one
    // pixel, so 16 pixels centred on 12 start at 4, outside the rectangle. Third: a density of 0.1
    // is raised to 0.25, so 64 units are 16 pixels and a one-pixel cell is 4 units wide.
    const std::vector<Case> cases = {
        {"fits the height", {0, 0, 100, 60}, 16, 1.5f, 5 / 1.5f, 35 / 1.5f, 5 / 1.5f},
        {"smaller than the sprite", {10, 10, 14, 14}, 16, 1.0f, 1.0f, 4.0f, 4.0f},
        {"low density raised", {0, 0, 64, 64}, 16, 0.1f, 4.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        auto at = avatar_paint::layout(c.rect, c.side, c.side, c.ppp);
        EXPECT_FLOAT_EQ(at.cell, c.cell) << c.what;
        EXPECT_FLOAT_EQ(at.x0, c.x0) << c.what;
        EXPECT_FLOAT_EQ(at.y0, c.y0) << c.what;
        // The same lower limit as in the layout; without it the third row would be checked against
        // the wrong pixel grid.
        const float p = std::max(c.ppp, 0.25f);
        EXPECT_NEAR(at.x0 * p, std::round(at.x0 * p), 1e-4) << c.what;
    }
}

TEST(ZelnAvatar, TheHaloOutlinesOpaquePixelsButNotDiagonally) {
    // Turns fills of one colour back into grid cells. Cells are 10 units wide and the drawing
    // starts at 10, so a left edge of 10 is column 0 and a left edge of 0 is column -1. Sorted, so
    // the order of painting does not matter here.
    auto cells_of = [](const RecordingPainter& p, PremulColor color) {
        std::vector<std::pair<int, int>> out;
        for (const auto& f : p.fills)
            if (f.color == color) out.emplace_back(static_cast<int>(std::lround(f.rect.left / 10)) - 1,
                                                  static_cast<int>(std::lround(f.rect.top / 10)) - 1);
        std::ranges::sort(out);
        return out;
    };
    const PremulColor halo{1, 2, 3, 4};
    auto palette = mosaikon::palette::aurora();
    // A 3x3 ring with a hole: the hole is haloed, and so is the outside.
    mosaikon::Grid ring(3, 3, 0);
    ring.set(1, 1, mosaikon::kTransparent);
    RecordingPainter p(1.0f);
    avatar_paint::paint_grid(p, {10, 10, 40, 40}, ring, palette, halo);
    auto haloed = cells_of(p, halo);
    EXPECT_NE(std::ranges::find(haloed, std::pair{1, 1}), haloed.end());
    // The hole, plus three cells along each of the four sides. Haloing the diagonals would add
    // four more.
    EXPECT_EQ(haloed.size(), 1u + 12u);
    // One opaque corner pixel: halo above and to the left, none on the diagonal.
    mosaikon::Grid corner(2, 2);
    corner.set(0, 0, 0);
    RecordingPainter q(1.0f);
    avatar_paint::paint_grid(q, {10, 10, 30, 30}, corner, palette, halo);
    EXPECT_EQ(cells_of(q, halo), (std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {0, 1}, {1, 0}}));
    // The halo goes down before the pixels.
    EXPECT_EQ(q.fills.back().color, (PremulColor{11, 10, 18, 255}));
    EXPECT_EQ(q.fills.front().color, halo);
}

TEST(ZelnAvatar, IndexesPastThePaletteAreMagenta) {
    mosaikon::Palette tiny("tiny", {{"black", U'k', {0, 0, 0}}});
    mosaikon::Grid g(2, 1, 0);
    g.set(1, 0, 7);
    RecordingPainter p;
    avatar_paint::paint_grid(p, {0, 0, 2, 1}, g, tiny, {});
    // Only the last two fills are read, so the check holds whether or not the transparent halo is
    // recorded.
    ASSERT_GE(p.fills.size(), 2u);
    EXPECT_EQ(p.fills[p.fills.size() - 2].color, (PremulColor{0, 0, 0, 255}));
    EXPECT_EQ(p.fills.back().color, (PremulColor{255, 0, 220, 255}));
}

TEST(ZelnAvatar, TheHaloIsTheGhostColourAtHalfStrength) {
    // Colours are premultiplied, so halving the strength halves the colour channels along with
    // alpha; 255 / 2 rounds up to 128.
    EXPECT_EQ(avatar_paint::halo_color({200, 100, 0, 255}), (PremulColor{100, 50, 0, 128}));
    auto a = avatar_of("anim idle loop\nstep dot\n");
    RecordingPainter p;
    EXPECT_FALSE(a.play(p, {0, 0, 4, 4}, kT0));
    // The theme colour has straight alpha. Adding 127 before dividing by 255 rounds each
    // premultiplied channel to the nearest value.
    auto ghost = tallowin::theme::current()->text.fg_ghost;
    const PremulColor expected = avatar_paint::halo_color(
        {static_cast<std::uint8_t>((ghost.r * ghost.a + 127) / 255), static_cast<std::uint8_t>((ghost.g * ghost.a + 127) / 255),
         static_cast<std::uint8_t>((ghost.b * ghost.a + 127) / 255), ghost.a});
    // Four halo neighbours and the one opaque pixel. The animation has a single frame, so `play`
    // above gives no time for a repaint.
    ASSERT_EQ(p.fills.size(), 5u);
    EXPECT_EQ(p.fills.front().color, expected);
    // An empty rectangle paints nothing.
    RecordingPainter q;
    (void)a.play(q, {5, 5, 5, 9}, kT0);
    EXPECT_TRUE(q.fills.empty());
}

TEST(ZelnAvatar, LoadingRefusesLargeAndUnreadableFiles) {
    LogCapture log;
    testing_support::TempDir dir("avatar");
    // One byte over the limit, the smallest size that is refused.
    const auto big = dir.write("big.zeln", std::string(kMaxAvatarFileBytes + 1, ' '));
    EXPECT_FALSE(Avatar::load_file(big));
    EXPECT_TRUE(log.has("zeln_avatar: read " + big.string() + ": avatar file is larger than 1 MiB"));
    // The byte 0xff cannot occur in UTF-8, so this fails while being read, before any parsing.
    const auto bad = dir.write("bad.zeln", "mosaikon 1\nsize 4x4\n\xff\n");
    EXPECT_FALSE(Avatar::load_file(bad));
    EXPECT_EQ(log.starting_with("zeln_avatar: read " + bad.string() + ": ").size(), 1u);
    const auto empty = dir.write("empty.zeln", "mosaikon 1\nsize 4x4\n");
    EXPECT_FALSE(Avatar::load_file(empty));
    // This file reads well and is refused later, so the message has the path but not the word
    // `read`.
    EXPECT_TRUE(log.has("zeln_avatar: " + empty.string() + ": document defines no anims to play"));
    EXPECT_FALSE(Avatar::load_file(dir / "missing.zeln"));
    const auto good = dir.write("good.zeln", "mosaikon 1\nsize 4x4\npalette aurora\nsprite dot 1x1\nR\nanim idle loop\nstep dot\n");
    auto loaded = Avatar::load_file(good);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->current(), "idle");
}
