/*
 * Exercises the built-in animation table and its drawing code through the public functions.
 * Expected names, durations, frame indexes and overlay offsets are written out by hand, so an edit
 * to the table or the art has to be repeated here. Timing is tested by passing plain millisecond
 * counts, with no clock involved, and drawing is tested by reading back the squares that
 * RecordingPainter stored in call order.
 */
#include "daemon/face/wispet.hpp"

#include "recording_painter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace tallowin::daemon;
using face_test::RecordingPainter;
using namespace std::chrono_literals;

namespace {

// Compares the name exactly, with no trimming or case folding. The reference points into the table
// behind anims(), not into the local span, so it stays valid after the return.
const wispet::WispetAnim& named(std::string_view name) {
    const auto all = wispet::anims();
    const auto at = std::ranges::find(all, name, &wispet::WispetAnim::name);
    EXPECT_NE(at, all.end()) << name;
    return *at;
}

// Pointer subtraction, so the frame has to be an element of this very animation's frames and not
// null.
std::size_t frame_index(const wispet::WispetAnim& anim, const wispet::WispetFrame* frame) {
    return static_cast<std::size_t>(frame - anim.frames.data());
}

} // namespace

TEST(Wispet, WordsPickTheirAnimationAndEverythingElseIdles) {
    // Spaces around the word, Unicode ones included, and letter case are ignored, but the rest
    // must match a whole word: "THINK" and "idle." match none and end at idle.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" Thinking ", "thinking"}, {"THINK", "idle"},          {"", "idle"},
        {"coding", "typing"},       {"watching", "listening"},  {"explaining", "speaking"},
        {"bug_hunt", "battling_bugs"}, {"Triumphant", "celebrating"}, {"\u2003pondering\n", "thinking"},
        {"idle.", "idle"},
    };
    for (const auto& [word, anim] : cases) EXPECT_EQ(wispet::anim_for(word).name, anim) << word;
}

TEST(Wispet, ScenesAreFoundByExactNameAndTwoAliases) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {" Working ", "typing"}, {"battling", "battling_bugs"}, {"BATTLING_BUGS", "battling_bugs"},
        {"watching", std::nullopt}, {"happy", std::nullopt}, {"idle.", std::nullopt}, {"", std::nullopt},
    };
    // Unlike anim_for, an unknown name gives null here, not idle. "watching" and "happy" are mood
    // words, yet no scene bears those names.
    for (const auto& [name, expected] : cases) {
        const auto* s = wispet::scene(name);
        ASSERT_EQ(s != nullptr, expected.has_value()) << name;
        if (s) {
            EXPECT_EQ(s->name, *expected);
        }
    }
}

TEST(Wispet, EachAnimationLoopsOverItsFramesAndOnePassLastsAsLongAsItShould) {
    const std::tuple<std::string_view, std::size_t, std::uint32_t, std::uint32_t> cases[] = {
        {"idle", 4, 10'230, 700},         {"typing", 4, 1'400, 220},    {"thinking", 4, 4'180, 380},
        {"speaking", 6, 1'190, 180},      {"battling_bugs", 6, 2'590, 320}, {"listening", 4, 3'800, 280},
        {"celebrating", 6, 1'480, 220},
    };
    // A new animation in the table fails here until it gets a row in the cases.
    ASSERT_EQ(wispet::anims().size(), std::size(cases));
    for (const auto& [name, frames, ms, fallback] : cases) {
        const auto& a = named(name);
        EXPECT_EQ(a.frames.size(), frames) << name;
        // For idle the sum is 4200 + 900 + 5000 + 130 = 10'230 ms.
        EXPECT_EQ(std::accumulate(a.frame_ms.begin(), a.frame_ms.end(), 0u), ms) << name;
        EXPECT_EQ(a.default_ms, fallback) << name;
        EXPECT_TRUE(a.loops) << name;
        for (const auto& f : a.frames) EXPECT_EQ(f.rows.size(), std::size_t(wispet::kSide)) << name;
    }
}

TEST(Wispet, FrameAtFollowsTheDurations) {
    const auto& idle = named("idle");
    struct Case {
        std::uint64_t t;
        std::size_t frame;
        std::optional<std::chrono::milliseconds> due;
    };
    // A frame owns its first millisecond and not its end: 4'199 is the last one of frame 0, 4'200
    // already belongs to frame 1 with its full 900 ms left, and 10'230 wraps round to the start.
    const Case cases[] = {
        {0, 0, 4'200ms}, {4'199, 0, 1ms}, {4'200, 1, 900ms}, {10'229, 3, 1ms}, {10'230, 0, 4'200ms},
    };
    for (const auto& c : cases) {
        const auto at = wispet::frame_at(idle, c.t);
        ASSERT_NE(at.frame, nullptr) << c.t;
        EXPECT_EQ(frame_index(idle, at.frame), c.frame) << c.t;
        EXPECT_EQ(at.due, c.due) << c.t;
    }
}

TEST(Wispet, FrameAtOfOddAnimations) {
    // Frames and animations only hold views, so the rows, frames and durations they point to are
    // static and outlive them.
    static constexpr std::array<std::string_view, 1> kRows = {"#"};
    static constexpr std::array<wispet::WispetFrame, 3> kFrames = {{{kRows, {}}, {kRows, {}}, {kRows, {}}}};
    static constexpr std::array<std::uint32_t, 1> kFirst = {0};
    // One duration for three frames: the frames end at 1, 51 and 101 ms.
    const wispet::WispetAnim once{"once", kFrames, kFirst, 50, false};
    // 1 ms (a zero counts as one), then two frames of the default.
    EXPECT_EQ(frame_index(once, wispet::frame_at(once, 0).frame), 0u);
    EXPECT_EQ(wispet::frame_at(once, 0).due, 1ms);
    EXPECT_EQ(frame_index(once, wispet::frame_at(once, 1).frame), 1u);
    // 101 equals the whole length, so a pass that does not loop has just ended and stays on frame
    // 2.
    EXPECT_EQ(frame_index(once, wispet::frame_at(once, 101).frame), 2u);
    EXPECT_EQ(frame_index(once, wispet::frame_at(once, 5'000).frame), 2u);
    EXPECT_FALSE(wispet::frame_at(once, 5'000).due) << "stopped on its last frame";

    // A single looping frame never changes the picture, so there is no next moment to wait for.
    const wispet::WispetAnim single{"single", std::span(kFrames).first(1), {}, 50, true};
    EXPECT_EQ(wispet::frame_at(single, 77).frame, kFrames.data());
    EXPECT_FALSE(wispet::frame_at(single, 77).due);
    const wispet::WispetAnim empty{"empty", {}, {}, 50, true};
    EXPECT_EQ(wispet::frame_at(empty, 0).frame, nullptr);
    EXPECT_FALSE(wispet::frame_at(empty, 0).due);
}

TEST(Wispet, DrawingScalesCellsClipsOverlaysAndSkipsEmptyRects) {
    static constexpr std::array<std::string_view, 1> kBase = {"#"};
    static constexpr std::array<std::string_view, 2> kOver = {"yyyy", "y.y"};
    // Placed at column 38 of the last row, 39: the first two cells of "yyyy" land on columns 38
    // and 39, the other two fall outside the 40 columns.
    static constexpr std::array<wispet::WispetOverlay, 1> kOverlays = {{{kOver, 38, 39}}};
    const wispet::WispetFrame frame{kBase, kOverlays};
    RecordingPainter painter;
    wispet::draw_frame(painter, {10, 20, 50, 60}, frame);
    // The base cell and two of the overlay's first row; its second row is below the grid.
    ASSERT_EQ(painter.fills.size(), 3u);
    // The rect is 40 by 40 units, so a cell is 1 unit wide and is painted ceil(1) + 0.5 = 1.5
    // wide.
    EXPECT_EQ(painter.fills[0].rect, (face::PaintRect{10, 20, 11.5f, 21.5f}));
    EXPECT_EQ(painter.fills[0].color, (face::PremulColor{0x0e, 0x0e, 0x15, 255}));
    EXPECT_EQ(painter.fills[1].rect.left, 48.0f);
    EXPECT_EQ(painter.fills[2].rect.left, 49.0f);
    EXPECT_EQ(painter.fills[2].rect.top, 59.0f);
    EXPECT_EQ(painter.fills[2].color, (face::PremulColor{0xff, 0xd6, 0x4a, 255}));

    RecordingPainter none;
    // Left equals right, so the cell width is zero and nothing is drawn.
    wispet::draw_frame(none, {10, 20, 10, 60}, frame);
    EXPECT_TRUE(none.fills.empty());
    // The first character takes two bytes in UTF-8 but one column. Starting at column -1 it is
    // clipped, which puts the 'c' on column 0.
    static constexpr std::array<std::string_view, 1> kWide = {"\u00e9c"};
    RecordingPainter other;
    wispet::draw_rows(other, kWide, 0, 0, 1, 1, 1, 1, -1, 0);
    ASSERT_EQ(other.fills.size(), 1u) << "one column per character, the negative one skipped";
    EXPECT_EQ(other.fills[0].rect.left, 0.0f);
    EXPECT_EQ(other.fills[0].color, (face::PremulColor{0xff, 0x00, 0xdc, 255}));
}

TEST(Wispet, TheFigureUsesThePaletteAndTheFramesShowWhatMoves) {
    const auto& idle = named("idle");
    const auto& standing = idle.frames[0].rows;
    // The breath is the standing picture one row lower.
    for (std::size_t y = 1; y < standing.size(); ++y) EXPECT_EQ(idle.frames[1].rows[y], standing[y - 1]);
    // Joined into one string so that the two loops below can check both directions: each figure
    // letter occurs, and no other letter does.
    const std::string all = std::accumulate(standing.begin(), standing.end(), std::string(),
                                            [](std::string s, std::string_view r) { return s.append(r); });
    for (char c : std::string_view("#pLbwmFPJja")) EXPECT_NE(all.find(c), std::string::npos) << c;
    for (char c : all) EXPECT_TRUE(c == ' ' || std::string_view("#pLbwmFPJja").find(c) != std::string_view::npos) << c;
    // The typing glyph rises from row 22 to row 18 over a keyboard at (11, 33).
    const auto& typing = named("typing").frames;
    const std::array<std::int32_t, 4> glyph_rows = {22, 21, 20, 18};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_GE(typing[i].overlays.size(), 2u);
        EXPECT_EQ(typing[i].overlays[0].dx, 11);
        EXPECT_EQ(typing[i].overlays[0].dy, 33);
        EXPECT_EQ(typing[i].overlays[0].rows.size(), 3u);
        EXPECT_EQ(typing[i].overlays[0].rows[0].size(), 18u);
        EXPECT_EQ(typing[i].overlays[1].dy, glyph_rows[i]);
    }
    // Confetti four rows deep falls from row 2 to row 4.
    const auto& party = named("celebrating").frames;
    // Read through overlays[1], so the confetti has to stay second in each frame's overlay list,
    // after the face.
    const std::array<std::int32_t, 6> band = {2, 2, 3, 3, 4, 4};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(party[i].overlays[1].dy, band[i]);
        EXPECT_EQ(party[i].overlays[1].rows.size(), 4u);
    }
}
