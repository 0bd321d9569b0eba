// The floating face on headless Dear ImGui frames, with an injected clock and
// a temporary Daemon folder.

#include "views/presence/presence_view.hpp"
#include "views/presence/tests/gui/frames.hpp"

#include "daemon/face/presets.hpp"
#include "daemon/face/tests/recording_painter.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <memory>

namespace tallowin::views::presence_view {
namespace {

using namespace std::chrono_literals;
using daemon::face_test::RecordingPainter;
using presence::BubbleKind;
using presence::BubbleTarget;
using presence::FacePos;
using namespace presence_test;

// Checks how the side of the face follows from size and scale, where a face that was never moved
// stands, and how a centre is held inside an area.
TEST(PresenceGeometry, TheSideAndTheDefaultPlace) {
    // Each row is size, scale and expected side. A size of 400 comes down to 288 and one of 10
    // goes up to 48; scales of 2 and 0.5 act as 1.6 and 0.8. NaN counts as 144 for the size and as
    // 1 for the scale.
    const std::tuple<float, float, float> sides[] = {
        {400, 1, 288}, {10, 1, 48}, {NAN, 1, 144}, {144, 2, 144 * 1.6f}, {144, 0.5f, 144 * 0.8f}, {144, NAN, 144},
    };
    for (const auto& [size, scale, side] : sides)
        EXPECT_FLOAT_EQ(face_side(size, scale), side) << size << " " << scale;

    Frames f;
    Presence p = glyph_face();
    f.run(p);
    ASSERT_NE(Frames::face(), nullptr);
    const ImVec2 c = Frames::centre_of(Frames::face());
    // 94 % of 1000 would be 940, but half of 144 is 72 and 940 + 72 runs past the edge, so the
    // centre is held at 1000 - 72 = 928.
    EXPECT_FLOAT_EQ(c.x, 928); // 94 % of the width, held inside
    // The height needs no correction: 688 + 72 = 760 lies within 800.
    EXPECT_FLOAT_EQ(c.y, 688);
    EXPECT_FLOAT_EQ(Frames::face()->Size.x, 144);
    // A centre has to stay 72 from each edge, so -5 becomes 72 and 2000 becomes 800 - 72 = 728.
    EXPECT_EQ(clamp_face_center({-5, 2000}, kArea, 144), (FacePos{72, 728}));
    // Here the upper bound, 100 - 72 = 28, lies below the lower one of 72.
    EXPECT_EQ(clamp_face_center({50, 50}, {0, 0, 100, 100}, 144), (FacePos{72, 72})) << "too small: the lower bound";
}

// What the user types is theirs: the face stands at the nearest place clear
// of every box it is given, shrinks when none is clear at its size, and waits
// out of sight when not even its least size finds room.
TEST(PresenceGeometry, TheFaceKeepsClearOfTheTypedRows) {
    const Box area{0, 0, 1000, 800};
    // An empty want means that the face gets no place at all.
    struct Case {
        const char* name;
        FacePos centre;
        std::vector<Box> clear;
        std::optional<FacePlace> want;
    };
    // A moved face keeps 8 from the box it avoids: above rows that begin at 680 its centre is 680
    // - 8 - 72 = 600. For the row from 380 to 440, 300 is 100 away from the wanted 400 and 520 is
    // 120 away, so 300 wins. In the two-box case the strip from 560 to 640 is too low for 144,
    // which sends the face to 500 - 80 = 420. In the strip from 60 to 180, a side of 108 centred
    // at 118 ends at 172, again 8 above the lower box.
    const Case cases[] = {
        {"over the rows: above them", {928, 728}, {{500, 680, 1000, 800}}, FacePlace{{928, 600}, 144}},
        {"clear of them", {928, 500}, {{500, 680, 1000, 800}}, FacePlace{{928, 500}, 144}},
        {"nothing to keep clear of", {928, 728}, {}, FacePlace{{928, 728}, 144}},
        {"a cursor row across the middle: the nearer side", {928, 400}, {{0, 380, 1000, 440}},
         FacePlace{{928, 300}, 144}},
        {"a cursor row near the top: below it", {928, 100}, {{0, 60, 1000, 100}}, FacePlace{{928, 180}, 144}},
        {"rows as tall as the area: to their left", {928, 400}, {{600, 0, 1000, 800}}, FacePlace{{520, 400}, 144}},
        {"no room left: to their right", {100, 400}, {{0, 0, 400, 800}}, FacePlace{{480, 400}, 144}},
        {"the place above one box is another's: above both", {928, 700}, {{0, 640, 1000, 800}, {0, 500, 1000, 560}},
         FacePlace{{928, 420}, 144}},
        {"room only for a smaller face", {500, 100}, {{0, 0, 1000, 60}, {0, 180, 1000, 800}},
         FacePlace{{500, 118}, 108}},
        {"no room anywhere", {500, 400}, {{0, 0, 1000, 800}}, std::nullopt},
    };
    // 144 is the wanted side and 48 the least one the face may shrink to.
    for (const auto& c : cases) EXPECT_EQ(place_face_clear(c.centre, area, 144, 48, c.clear), c.want) << c.name;

    // Through a frame: the face drawn is clear of the rows, and none is drawn
    // where it cannot be.
    Frames f;
    // The default centre at 688 would span 616 to 760 and so cover these rows; the check below
    // passes only if the face has moved.
    f.frame.keep_clear = {Box{500, 680, 1000, 800}};
    Presence p = glyph_face();
    f.run(p);
    ASSERT_NE(Frames::face(), nullptr);
    EXPECT_LE(Frames::face()->Pos.y + Frames::face()->Size.y, 680);
}

// A frame in such an area must leave no trace: no window, command, repaint or change of avatar.
TEST(PresenceGeometry, AnAreaThatCannotHoldTheFaceDrawsNothing) {
    // One area is too narrow, and one is exactly as high as the face, which is not enough either.
    // The other two have a bound that is not finite.
    const Box areas[] = {{0, 0, 100, 800}, {0, 0, 1000, 144}, {NAN, 0, 1000, 800}, {0, 0, INFINITY, 800}};
    for (const auto& area : areas) {
        Frames f;
        f.frame.area = area;
        Presence p = glyph_face();
        // The bubble and the pressed pointer give the frame something to show and to react to, so
        // the empty results below mean that it stopped early.
        p.push_bubble("hello", BubbleKind::Speech, BubbleTarget::nothing(), t0);
        const auto out = f.run(p, ImVec2{50, 50}, true);
        EXPECT_EQ(Frames::face(), nullptr);
        EXPECT_EQ(Frames::nearest(), nullptr);
        EXPECT_TRUE(out.commands.empty());
        EXPECT_FALSE(out.repaint_after);
        EXPECT_TRUE(std::holds_alternative<presence::GlyphFace>(p.avatar)) << "nothing changes";
    }
}

// Runs a click, a second click and a drag on one Presence, so the drag starts with the talk box
// closed and would show if its release counted as a click.
TEST(PresencePointer, AClickTogglesTheTalkFlagsAndADragStopsAtTheEdge) {
    Frames f;
    Presence p = glyph_face();
    f.run(p);
    const ImVec2 c = Frames::centre_of(Frames::face());
    f.click(p, c);
    EXPECT_TRUE(p.talk_open);
    EXPECT_TRUE(p.talk_focus);
    EXPECT_NE(Frames::talk_box(), nullptr);
    // The second click also takes back the request for the keyboard, which would otherwise wait
    // for the next opening.
    f.click(p, c);
    EXPECT_FALSE(p.talk_open);
    EXPECT_FALSE(p.talk_focus);

    f.run(p, c, true);
    // Moving with the button down sets the position at once, while dirty waits for the release.
    f.run(p, ImVec2{c.x - 300, c.y}, true);
    ASSERT_TRUE(p.pos);
    EXPECT_FALSE(p.dirty) << "saved when the drag ends";
    // The pointer goes to 100, 500 and 900 right of the starting centre at 928, each time past the
    // area's edge at 1000.
    for (int i = 0; i < 3; ++i)
        f.run(p, ImVec2{c.x - 300 + 400 * float(i + 1), c.y}, true);
    ASSERT_TRUE(p.pos);
    // Positions are kept as fractions of the area: the centre stops at 928 of 1000.
    EXPECT_FLOAT_EQ(p.pos->x, 0.928f) << "stops at the right edge";
    EXPECT_GE(p.pos->y, 0.0f);
    EXPECT_LE(p.pos->y, 1.0f);
    // The release, here far outside the area, is what marks the position for saving.
    f.run(p, ImVec2{1500, c.y});
    EXPECT_TRUE(p.dirty);
    EXPECT_FALSE(p.talk_open) << "a drag is not a click";
}

// Starts with an open talk box and a card rectangle to show that dimming clears both, then tries a
// click and a drag, neither of which may have an effect.
TEST(PresencePointer, DimmedTheFaceIsFaintDeafAndClosesTheTalkBox) {
    Frames f;
    f.frame.dimmed = true;
    Presence p = glyph_face();
    p.talk_open = true;
    p.card_rect = Box{0, 0, 10, 10};
    f.run(p);
    EXPECT_FALSE(p.talk_open);
    EXPECT_FALSE(p.card_rect);
    const ImVec2 c = Frames::centre_of(Frames::face());
    f.click(p, c);
    // ImGui picks the hovered window at the start of a frame from the windows it already knows, so
    // a few frames pass before the check.
    f.run(p, c);
    f.run(p, c);
    EXPECT_NE(GImGui->HoveredWindow, Frames::face()) << "the pointer reaches the tile beneath";
    // A press, a move of 300 and a release: the same gesture that moves a face that is not dimmed.
    f.run(p, c, true);
    f.run(p, ImVec2{c.x - 300, c.y}, true);
    f.run(p);
    EXPECT_FALSE(p.talk_open);
    EXPECT_FALSE(p.pos);
    EXPECT_FALSE(p.dirty);
    // 22 % of 255 is about 56, and the limit of 57 leaves room for rounding.
    EXPECT_LE(Frames::max_alpha(Frames::face()), 57); // 22 % of the strongest ink

    f.frame.dimmed = false;
    f.run(p);
    EXPECT_GT(Frames::max_alpha(Frames::face()), 200);
}

// Walks down the sources of the figure on one Presence. The steps build on each other: the face
// file spoiled midway stays spoiled for the last step.
TEST(PresenceFigure, TheFaceFileThenTheGlyphPresetThenTheOutlinedGlyph) {
    // Static, because the lambda below uses it without a capture and hands out a view of its
    // bytes.
    static constexpr std::string_view kBroken = "not a face";
    static const daemon::presets::Preset broken{"broken", "", "", "", [] { return std::as_bytes(std::span(kBroken)); },
                                                ""};
    // Two avatars count as the same here when the cells of their first sprites match.
    const auto cells = [](const daemon::Avatar& a) { return a.document().sprites.front().grid.cells; };
    const auto glyph = daemon::presets::find("glyph")->to_avatar();
    const auto owl = daemon::presets::find("owl")->to_avatar();
    ASSERT_TRUE(glyph && owl);

    Frames f;
    ASSERT_TRUE(daemon::presets::install(*daemon::presets::find("owl"), f.dir.path()));
    Presence p;
    f.run(p);
    ASSERT_TRUE(std::holds_alternative<daemon::Avatar>(p.avatar));
    EXPECT_EQ(cells(std::get<daemon::Avatar>(p.avatar)), cells(*owl));

    // The wispet replaces the loaded face even though a good face file is still there.
    f.frame.wispet = true;
    f.run(p);
    ASSERT_TRUE(std::holds_alternative<presence::WispetFace>(p.avatar));
    EXPECT_EQ(std::get<presence::WispetFace>(p.avatar).anim->name, "idle");

    // Overwritten while the wispet is showing, so the glyph preset can appear next only if the
    // file is read again.
    f.dir.write("avatar.zeln", "broken");
    f.frame.wispet = false;
    f.run(p);
    ASSERT_TRUE(std::holds_alternative<daemon::Avatar>(p.avatar)) << "off again: the file is read again";
    EXPECT_EQ(cells(std::get<daemon::Avatar>(p.avatar)), cells(*glyph));

    // With the face file and the fallback preset both unreadable, the outlined glyph is what
    // remains.
    f.frame.fallback_face = &broken;
    // Resetting the avatar makes the next frame load it again instead of keeping the one from
    // before.
    p.avatar = presence::NotLoaded{};
    f.run(p);
    EXPECT_TRUE(std::holds_alternative<presence::GlyphFace>(p.avatar));
    // The last resort still has to draw something.
    EXPECT_GT(Frames::face()->DrawList->VtxBuffer.Size, 0);
}

// The repaint delay follows the current animation frame, or the pulse when that is due sooner.
TEST(PresenceFigure, TheWispetFollowsTheMoodAndRestartsOnAnotherAnimation) {
    Frames f;
    f.frame.wispet = true;
    Presence p;
    auto out = f.run(p);
    EXPECT_EQ(out.repaint_after, 4200ms); // idle's first frame
    p.activity = 1;
    f.frame.mono = t0 + 100ms;
    out = f.run(p);
    const auto& w = std::get<presence::WispetFace>(p.avatar);
    EXPECT_EQ(w.anim->name, "thinking");
    // The new animation counts from the frame that noticed the change, not from t0, so it begins
    // with its first picture.
    EXPECT_EQ(w.started, t0 + 100ms);
    EXPECT_EQ(out.repaint_after, 1500ms);
    // The pulse began at t0 and moves in steps of 125 ms, so at 130 ms the next step is at 250,
    // which is 120 ms away.
    p.pulse = presence::Pulse{t0, presence::Pulse::Celebrating};
    f.frame.mono = t0 + 130ms;
    out = f.run(p);
    EXPECT_EQ(std::get<presence::WispetFace>(p.avatar).anim->name, "celebrating");
    EXPECT_EQ(out.repaint_after, 120ms) << "the pulse's next step comes first";
}

// Reads the marks back from the recorded fills: where the marks of a pulse stand at each step, how
// they fade, and when the bang takes their place.
TEST(PresenceMarks, PulsesAndTheBang) {
    const auto theme = app::current_theme_colors();
    const Box face{100, 100, 244, 244};
    constexpr float px = 6;
    // The first inked cell of a plus lies two cells right of the mark's origin, so positions are
    // compared by that cell.
    const auto plus_at = [&](float x, float y) { return std::pair{x + 2 * px, y}; }; // a mark's top cell
    struct Case {
        std::uint8_t kind;
        std::chrono::milliseconds age;
        std::vector<std::pair<float, float>> marks;
    };
    const float x0 = face.x0, y0 = face.y0;
    // The three places of the typing marks. Each step shows two of them and leaves out the third.
    const std::pair<float, float> a = plus_at(x0 + px, y0 + 16 * px), b = plus_at(x0 + 17 * px, y0 + 4 * px),
                                  c = plus_at(x0 + 19 * px, y0 + 18 * px);
    // The step is the age divided by 125 ms: 374 still falls in step 2, while 375 begins step 3,
    // which for typing looks like step 0 again. Celebrating changes from the left of the face to
    // its right.
    const Case cases[] = {
        {presence::Pulse::Typing, 0ms, {b, c}},
        {presence::Pulse::Typing, 125ms, {a, b}},
        {presence::Pulse::Typing, 374ms, {a, c}},
        {presence::Pulse::Typing, 375ms, {b, c}},
        {presence::Pulse::Celebrating, 0ms, {plus_at(x0 - 2 * px, y0 - 2 * px), plus_at(x0 - 3 * px, y0 + 14 * px)}},
        {presence::Pulse::Celebrating,
         125ms,
         {plus_at(x0 + 20 * px, y0 - 3 * px), plus_at(x0 + 21 * px, y0 + 15 * px)}},
    };
    for (const auto& c : cases) {
        Presence p;
        p.pulse = presence::Pulse{t0, c.kind};
        // The item is unseen, so it would bring up the bang if the pulse did not keep it away.
        p.waiting = {{"k", "api", 0s, false}}; // no bang during these pulses
        RecordingPainter painter;
        draw_marks(p, painter, face, px, t0 + c.age, theme);
        // Each mark: its outline squares, then its cells, the top one first.
        const std::size_t cells = c.kind == presence::Pulse::Typing ? 8 : 14;
        // Two marks, each filling its cells once for the outline and once for the ink, make four
        // fills per cell: 32 for typing and 56 for celebrating.
        ASSERT_EQ(painter.fills.size(), 4 * cells) << int(c.kind) << " at " << c.age.count();
        std::vector<std::pair<float, float>> got;
        for (std::size_t m = 0; m < 2; ++m) {
            // Skips the marks before this one and then its own outlines. For the second typing
            // mark that is 1 * 2 * 8 + 8 = 24.
            const auto& top = painter.fills[m * 2 * cells + cells].rect;
            got.emplace_back(top.left, top.top);
        }
        EXPECT_EQ(got, c.marks) << int(c.kind) << " at " << c.age.count();
    }

    // The typing marks fade to 40 % by the end of the pulse.
    Presence typing;
    typing.pulse = presence::Pulse{t0, presence::Pulse::Typing};
    RecordingPainter fresh, late;
    draw_marks(typing, fresh, face, px, t0, theme);
    draw_marks(typing, late, face, px, t0 + 1400ms, theme);
    // The last fill is an ink cell, because the outlines of a mark are drawn before its ink.
    const auto ink = [&](const RecordingPainter& painter) { return painter.fills.back().color.a; };
    EXPECT_EQ(ink(fresh), theme.accents.neon.a);
    EXPECT_NEAR(ink(late), 0.4 * theme.accents.neon.a, 1.0);

    // An unseen waiting item, with no pulse or a speaking one: the bang at the top right.
    for (const auto& pulse :
         {std::optional<presence::Pulse>{}, std::optional(presence::Pulse{t0, presence::Pulse::Speaking})}) {
        Presence p;
        p.pulse = pulse;
        // The last value says that the item has been seen, and a seen item alone draws nothing.
        p.waiting = {{"k", "api", 0s, true}};
        RecordingPainter seen;
        draw_marks(p, seen, face, px, t0, theme);
        EXPECT_TRUE(seen.fills.empty());
        // One unseen item is enough, even behind a seen one.
        p.waiting.push_back({"j", "web", 0s, false});
        RecordingPainter unseen;
        draw_marks(p, unseen, face, px, t0, theme);
        ASSERT_EQ(unseen.fills.size(), 20u); // ten cells, each over its outline
        // Index 10 is the first ink cell after ten outlines. With cells of 6 it lies at 244 - 12 =
        // 232 across and 100 - 18 = 82 down, so the bang rises above the face.
        EXPECT_EQ(unseen.fills[10].rect.left, face.x1 - 2 * px);
        EXPECT_EQ(unseen.fills[10].rect.top, face.y0 - 3 * px);
        EXPECT_EQ(unseen.fills[10].color.a, theme.accents.magenta.a);
    }
}

// Uses a pattern of two inked cells, which gives two outline fills followed by two ink fills.
TEST(PresenceMarks, DrawMarkOutlinesThenFillsAndCountsCharacters) {
    const std::array<std::string_view, 2> rows = {"#.", "\u00e9#"};
    RecordingPainter painter;
    draw_mark(painter, 10, 20, 2, rows, {200, 100, 50, 128}, {20, 40, 60, 255});
    ASSERT_EQ(painter.fills.size(), 4u);
    // The outline reaches one cell beyond its own on each side: the cell from 10, 20 to 12, 22
    // becomes 8, 18 to 14, 24.
    EXPECT_EQ(painter.fills[0].rect, (daemon::face::PaintRect{8, 18, 14, 24}));
    // The outline takes on the alpha of the ink: 20, 40 and 60 times 128 / 255 give 10, 20 and 30.
    EXPECT_EQ(painter.fills[0].color, (daemon::face::PremulColor{10, 20, 30, 128}));
    // Counted in bytes, the two-byte character would push this cell to 14 instead of 12.
    EXPECT_EQ(painter.fills[3].rect, (daemon::face::PaintRect{12, 22, 14, 24})) << "the é is one column";
    EXPECT_EQ(painter.fills[3].color, (daemon::face::PremulColor{200, 100, 50, 128}));
    // A cell size that is zero, negative or not finite draws nothing.
    for (const float px : {0.0f, -1.0f, NAN, INFINITY}) {
        RecordingPainter none;
        draw_mark(none, 0, 0, px, rows, {255, 255, 255, 255}, {0, 0, 0, 255});
        EXPECT_TRUE(none.fills.empty()) << px;
    }
    // The face is 24 cells wide, so 144 gives 6, and a scale of 1.5 does not change that. A side
    // of 40 would give about 1.7, which is raised to 2.
    EXPECT_FLOAT_EQ(mark_cell(Presence{}, 144, 1), 6);
    EXPECT_FLOAT_EQ(mark_cell(Presence{}, 144, 1.5f), 6);
    EXPECT_FLOAT_EQ(mark_cell(Presence{}, 40, 1), 2) << "never under two points";
}

// Checks the delay to a pulse's next step first, then what whole frames ask for, where a face at
// rest must ask for nothing.
TEST(PresenceRepaint, OnlyWhenSomethingIsDueAndNeverUnderEightMilliseconds) {
    // At 1399 ms the next step is at 1500, hence 101: the delay is not shortened to the pulse's
    // end at 1400.
    const std::tuple<std::chrono::milliseconds, std::optional<std::chrono::milliseconds>> ticks[] = {
        {0ms, 125ms}, {130ms, 120ms}, {1'399ms, 101ms}, {1'400ms, std::nullopt}};
    for (const auto& [age, next] : ticks)
        EXPECT_EQ(pulse_next_tick({t0, presence::Pulse::Typing}, t0 + age), next) << age.count();

    Frames f;
    Presence p = glyph_face();
    // Eleven frames, a second apart, with nothing going on.
    for (int i = 0; i <= 10; ++i) {
        f.frame.mono = t0 + std::chrono::seconds(i);
        EXPECT_FALSE(f.run(p).repaint_after) << i;
    }
    p.pulse = presence::Pulse{f.frame.mono, presence::Pulse::Typing};
    EXPECT_EQ(f.run(p).repaint_after, 125ms);
    f.frame.mono += 1'400ms;
    EXPECT_FALSE(f.run(p).repaint_after) << "the pulse has lived out";
    EXPECT_FALSE(p.pulse);
    p.push_bubble("hi", BubbleKind::Quiet, BubbleTarget::nothing(), f.frame.mono);
    // One nanosecond before the bubble starts to fade, 300 ms ahead of its end. The true delay is
    // that nanosecond, and it is raised to 8 ms.
    f.frame.mono += p.bubbles[0].ttl - 300ms - 1ns;
    EXPECT_EQ(f.run(p).repaint_after, 8ms);
}

// Follows one bubble through its life and reads its strength back from the alpha of the drawn
// vertices.
TEST(PresenceBubbles, ASpeechBubbleLivesFadesAndGoes) {
    Frames f;
    Presence p = glyph_face();
    p.push_bubble(std::string(100, 'a'), BubbleKind::Speech, BubbleTarget::conversation(), t0);
    // The bubble lives 22,500 ms and fades over the last 300. Until then a single repaint is due
    // when the fade begins; during it one is due after 33 ms. At 22,350 half the fade is over, so
    // alpha is near 128.
    const std::tuple<std::chrono::milliseconds, std::optional<std::chrono::milliseconds>, int> steps[] = {
        {0ms, 22'200ms, 255}, {22'200ms, 33ms, 255}, {22'350ms, 33ms, 128}, {22'500ms, 33ms, 0}};
    for (const auto& [at, due, alpha] : steps) {
        f.frame.mono = t0 + at;
        EXPECT_EQ(f.run(p).repaint_after, due) << at.count();
        ASSERT_NE(Frames::nearest(), nullptr) << at.count();
        EXPECT_NEAR(Frames::max_alpha(Frames::nearest()), alpha, 2) << at.count();
    }
    // At exactly 22,500 the bubble is still there with no alpha left; it is removed once that age
    // has been passed.
    f.frame.mono = t0 + 22'500ms + 1ms;
    EXPECT_FALSE(f.run(p).repaint_after);
    EXPECT_TRUE(p.bubbles.empty());
    EXPECT_EQ(Frames::nearest(), nullptr);
}

// Checks the stack first in a drawn frame and then through place_bubbles with fixed sizes, where
// each edge can be worked out.
TEST(PresenceBubbles, TheTwoNewestStackOnTheSideThereIsRoomFor) {
    Frames f;
    Presence p = glyph_face();
    for (const char* text : {"one", "two", "three"})
        p.push_bubble(text, BubbleKind::Speech, BubbleTarget::nothing(), t0);
    f.run(p);
    const ImGuiWindow* near = Frames::nearest();
    const ImGuiWindow* far = Frames::beyond();
    ASSERT_TRUE(near && far);
    // The windows are told apart by width, as "three" is the longest of the texts.
    EXPECT_GT(near->Size.x, far->Size.x) << "\"three\" nearest, \"two\" beyond it, \"one\" not shown";
    EXPECT_EQ(p.bubbles.size(), 3u) << "the oldest lives on unseen";
    const ImGuiWindow* face = Frames::face();
    EXPECT_FLOAT_EQ(near->Pos.y + near->Size.y, face->Pos.y - 10) << "above the face";
    EXPECT_FLOAT_EQ(far->Pos.y + far->Size.y, near->Pos.y - 6);
    // With the face in the right half, the right edges of bubble and face line up.
    EXPECT_FLOAT_EQ(near->Pos.x + near->Size.x, face->Pos.x + face->Size.x) << "right half";

    const std::array<std::array<float, 2>, 2> sizes = {{{100, 30}, {120, 40}}};
    const Box near_top{400, 20, 544, 164};
    // Going up would take 10 + 30 + 6 + 40 = 86, but there are just 20 above the face. Below it
    // the boxes start at 164 + 10 = 174 and at 204 + 6 = 210.
    const BubbleStack below = place_bubbles(near_top, kArea, false, sizes);
    EXPECT_FALSE(below.above);
    EXPECT_EQ(below.boxes[0], (Box{400, 174, 500, 204}));
    EXPECT_EQ(below.boxes[1], (Box{400, 210, 520, 250}));
    const Box near_bottom{400, 600, 544, 744};
    // Here 600 is free above the face, so the 86 fit.
    EXPECT_TRUE(place_bubbles(near_bottom, kArea, false, sizes).above);
    const std::array<std::array<float, 2>, 1> wide = {{{300, 30}}};
    // Lined up with the right edge at 194, a bubble 300 wide would start at -106.
    const BubbleStack pinned = place_bubbles({50, 600, 194, 744}, kArea, true, wide);
    EXPECT_EQ(pinned.boxes[0].x0, 0) << "pinned to the area's left edge";
}

// The pointer keeps setting the bubble's start to the current time, so its full life begins when
// the pointer leaves.
TEST(PresenceBubbles, AHoveredBubbleStaysAndLivesItsFullTimeAfter) {
    Frames f;
    Presence p = glyph_face();
    p.push_bubble("look", BubbleKind::Quiet, BubbleTarget::nothing(), t0);
    const auto ttl = p.bubbles[0].ttl;
    f.run(p);
    const ImVec2 on = Frames::centre_of(Frames::nearest());
    for (int s = 0; s <= 60; ++s) { // a frame a second while the pointer rests there
        f.frame.mono = t0 + std::chrono::seconds(s);
        f.run(p, on);
    }
    ASSERT_EQ(p.bubbles.size(), 1u);
    // The start has moved along to the last hovered frame.
    EXPECT_EQ(p.bubbles[0].shown_at, t0 + 60s);
    // An age equal to the full life still counts as alive; the frame one millisecond later removes
    // the bubble.
    f.frame.mono = t0 + 60s + ttl;
    f.run(p);
    EXPECT_EQ(p.bubbles.size(), 1u);
    f.frame.mono += 1ms;
    f.run(p);
    EXPECT_TRUE(p.bubbles.empty());
}

// Each target gets its own context with two bubbles, and the click goes to the older one, so
// removing the wrong bubble would be noticed.
TEST(PresenceBubbles, AClickActsOnItsTarget) {
    struct Case {
        BubbleTarget target;
        std::vector<PresenceCommand> commands;
        bool talk_open;
    };
    const Case cases[] = {
        {BubbleTarget::nothing(), {}, false},
        {BubbleTarget::conversation(), {}, true},
        {BubbleTarget::topic("k"), {{PresenceCommand::Kind::ShowTile, "k"}}, false},
        {BubbleTarget::put_idle_tiles_away(), {{PresenceCommand::Kind::PutIdleTilesAway, {}}}, false},
    };
    for (const auto& c : cases) {
        Frames f;
        Presence p = glyph_face();
        p.push_bubble("click me", BubbleKind::Nudge, c.target, t0);
        p.push_bubble("leave me", BubbleKind::Nudge, BubbleTarget::nothing(), t0);
        f.run(p);
        const ImVec2 on = Frames::centre_of(Frames::beyond()); // "click me", the older
        // The pointer rests there first, then presses, then releases. The frames are run one by
        // one so that out holds the commands of the release frame alone.
        f.run(p, on);
        f.run(p, on, true);
        const auto out = f.run(p, on);
        EXPECT_EQ(out.commands, c.commands);
        EXPECT_EQ(p.talk_open, c.talk_open);
        // Opening the conversation also asks for the keyboard; the other targets leave both flags
        // off.
        EXPECT_EQ(p.talk_focus, c.talk_open);
        ASSERT_EQ(p.bubbles.size(), 1u);
        EXPECT_EQ(p.bubbles[0].text, "leave me");
        f.run(p);
        EXPECT_EQ(Frames::nearest() != nullptr, !c.talk_open) << "no bubbles while the talk box is open";
    }
}

// Sets the flag directly instead of clicking: the frame itself has to notice that the box was open
// before and is closed now.
TEST(PresenceBubbles, ClosingTheTalkBoxRestartsAllButQuietOnes) {
    Frames f;
    Presence p = glyph_face();
    p.push_bubble("said", BubbleKind::Speech, BubbleTarget::nothing(), t0);
    p.push_bubble("aside", BubbleKind::Quiet, BubbleTarget::nothing(), t0);
    p.talk_open = true;
    f.run(p);
    p.talk_open = false;
    f.frame.mono = t0 + 5s;
    f.run(p);
    // The spoken bubble gets its whole life again from the closing frame, while the quiet one
    // below keeps its first start.
    EXPECT_EQ(p.bubbles[0].shown_at, t0 + 5s);
    EXPECT_EQ(p.bubbles[1].shown_at, t0);
}

// Follows the card from its appearance beside the face, over the pointer moving onto it, to its
// removal.
TEST(PresenceCard, BesideTheFaceWhileHoveredAndTurnedOffWithoutADaemon) {
    Frames f;
    f.frame.name = "ada";
    Presence p = glyph_face();
    // An activity that would read "talking" with a running Daemon, so the words "turned off" below
    // show that a missing Daemon outweighs it.
    p.activity = 3;
    f.run(p);
    const ImGuiWindow* face = Frames::face();
    const ImVec2 on = Frames::centre_of(face);
    f.run(p, on);
    ASSERT_TRUE(p.card_rect);
    // The face stands in the right half, so the card opens to its left.
    EXPECT_FLOAT_EQ(p.card_rect->x0, face->Pos.x - 276);
    EXPECT_FLOAT_EQ(p.card_rect->y0, face->Pos.y - 40);
    EXPECT_EQ(card_activity(p, false), "turned off");
    // A number without a word of its own, such as 9, reads like 0.
    const std::pair<std::uint8_t, std::string_view> words[] = {
        {0, "here"}, {1, "thinking"}, {2, "listening"}, {3, "talking"}, {9, "here"}};
    for (const auto& [activity, word] : words) {
        p.activity = activity;
        EXPECT_EQ(card_activity(p, true), word);
    }
    // For a face in the left half the card starts 10 right of it, 244 + 10, and 40 above its top,
    // 100 - 40.
    EXPECT_EQ(card_origin({100, 100, 244, 244}, false), (FacePos{254, 60}));
    // Kept while the pointer is on the card, forgotten once it leaves both.
    const ImVec2 on_card{p.card_rect->x0 + 4, p.card_rect->y0 + 4};
    // The pointer has left the face but not the card, and that is enough to keep it open.
    f.run(p, on_card);
    EXPECT_TRUE(p.card_rect);
    f.run(p, ImVec2{10, 790});
    EXPECT_FALSE(p.card_rect);
}

} // namespace
} // namespace tallowin::views::presence_view
