// The keyboard's memory between frames: the held-back input and the focus.

#include "app/keyboard_memory.hpp"

#include "app/shortcuts.hpp"

#include <iterator>
#include <utility>
#include <variant>

namespace tallowin::app {

bool KeyboardMemory::take_held_input(InputFrame& in) {
    if (!held_input.empty()) {
        // Older input goes in front, so the events keep the order they were typed in.
        in.events.insert(in.events.begin(), std::make_move_iterator(held_input.begin()),
                         std::make_move_iterator(held_input.end()));
        held_input.clear();
    }
    drop_late_chord_text(in);
    // The merged input is split again, so two chords typed within one frame run in two.
    held_input = hold_after_first_chord(in);
    return !held_input.empty();
}

std::optional<bool> KeyboardMemory::follow_focus(const InputFrame& in) {
    // The last focus event wins: lost and regained within one frame counts as no change.
    bool focused = window_focused;
    for (const auto& e : in.events)
        if (const auto* f = std::get_if<ev::Focus>(&e)) focused = f->gained;
    if (focused == window_focused) return std::nullopt;
    return std::exchange(window_focused, focused);
}

} // namespace tallowin::app
