/*
 * Feeds hand-built input frames to take_dialog_keys and checks both what it reports and what it
 * leaves in the frame, then checks the focus arithmetic of moved_focus by itself. The two meet in
 * the signed move: the first sums it from a frame's keys, and the second applies it to an index
 * that must wrap.
 */
#include "ui/dialog_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tallowin::ui {
namespace {

using app::InputFrame;
using app::Key;
using app::Modifiers;
namespace ev = app::ev;

ev::Key press(Key key, Modifiers mods = {}) { return ev::Key{key, true, false, mods, key}; }

// A taken event becomes std::monostate in its slot and the vector keeps its length, so what is
// left has to be counted by type, not by size.
std::size_t left_over(const InputFrame& frame) {
    std::size_t n = 0;
    for (const auto& e : frame.events) n += !std::holds_alternative<std::monostate>(e);
    return n;
}

TEST(DialogKeys, ReadsAndTakesTheDialogsKeys) {
    const Modifiers shift{.shift = true}, ctrl{.ctrl = true}, ctrl_shift{.ctrl = true, .shift = true};
    struct Case {
        const char* what;
        std::vector<app::InputEvent> events;
        DialogKeys keys;
        std::size_t kept;  // events left for what is behind the dialog
    };
    // Moves add up within one frame: Down and Right give +2 and Up takes one back, hence 1. A key
    // with Ctrl held is neither read nor taken, even Tab, so both chords stay in the frame.
    const Case cases[] = {
        {"Tab moves on", {press(Key::Tab)}, {.move = 1}, 0},
        {"Shift+Tab moves back", {press(Key::Tab, shift)}, {.move = -1}, 0},
        {"the arrows move", {press(Key::Down), press(Key::Right), press(Key::Up)}, {.move = 1}, 0},
        {"Return takes", {press(Key::Enter)}, {.take = true}, 0},
        {"Space takes, and its text goes with it", {press(Key::Space), ev::Text{" ", {}}}, {.take = true}, 0},
        {"Esc cancels", {press(Key::Escape)}, {.cancel = true}, 0},
        {"a release is taken without a meaning", {ev::Key{Key::Enter, false, false, {}, Key::Enter}}, {}, 0},
        {"a chord is the shortcuts'", {press(Key::Q, ctrl_shift), press(Key::Tab, ctrl)}, {}, 2},
        {"other keys and text stay", {press(Key::A), ev::Text{"a", {}}}, {}, 2},
    };
    for (const Case& c : cases) {
        InputFrame frame;
        frame.events = c.events;
        const DialogKeys keys = take_dialog_keys(frame);
        EXPECT_EQ(keys.move, c.keys.move) << c.what;
        EXPECT_EQ(keys.take, c.keys.take) << c.what;
        EXPECT_EQ(keys.cancel, c.keys.cancel) << c.what;
        EXPECT_EQ(left_over(frame), c.kept) << c.what;
    }
}

TEST(DialogKeys, TheFocusWrapsAtBothEnds) {
    struct Case {
        std::size_t focus, count;
        int move;
        std::size_t after;
    };
    // Moves longer than the list wrap too: 1 - 7 = -6, which is 0 modulo 3. A count of 0 must give
    // 0 rather than divide by it, and a focus past the end (5 of 3) comes back in range even with
    // no move.
    for (const Case c : {Case{0, 3, 1, 1}, Case{2, 3, 1, 0}, Case{0, 3, -1, 2}, Case{1, 3, -7, 0}, Case{0, 3, 9, 0},
                         Case{5, 3, 0, 2}, Case{0, 0, 1, 0}})
        EXPECT_EQ(moved_focus(c.focus, c.count, c.move), c.after) << c.focus << " of " << c.count << " by " << c.move;
}

} // namespace
} // namespace tallowin::ui
