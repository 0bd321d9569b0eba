#pragma once
// What the keyboard code remembers from one frame to the next: whether the
// window has the focus, the input held back after a chord, the focus arrows'
// double tap, the Konami buffer and whether a terminal has the keys.

#include "app/shortcuts.hpp"
#include "ui/input.hpp"

#include <optional>
#include <vector>

namespace tallowin::app {

struct KeyboardMemory {
    bool window_focused = true;
    // Input that came after a chord in the last frame, for this one.
    std::vector<InputEvent> held_input;
    DoubleTap focus_taps;
    KonamiBuffer konami;
    // The keyboard belongs to a terminal this frame (ImGui's focus move is off).
    bool terminal_keyboard = false;

    // Puts the input held back by the previous frame in front of this one's,
    // and holds back what follows this frame's first chord; true when some
    // input is held for the next frame.
    bool take_held_input(InputFrame& in);
    // Follows the focus events of the frame; the previous value when it
    // changed.
    std::optional<bool> follow_focus(const InputFrame& in);
};

} // namespace tallowin::app
