#pragma once
// The keys every dialog and card answers: Tab / Shift+Tab and the arrows move
// a visible focus among its choices, Return, keypad Enter and Space take the
// focused one, Esc cancels. Dear ImGui's own keyboard navigation stays off
// (the tiles own the arrows), so a dialog keeps its focus itself.

#include "ui/input.hpp"

#include <cstddef>

namespace tallowin::ui {

struct DialogKeys {
    int move = 0;        // +1 a step on (Tab, →, ↓), −1 back (Shift+Tab, ←, ↑), summed over the frame
    bool take = false;   // Return, keypad Enter or Space
    bool cancel = false; // Esc
};

// Reads this frame's dialog keys and takes them, with the text Space typed,
// so that nothing behind the dialog gets them. Chords with Ctrl or Alt held
// are left for the shortcuts.
[[nodiscard]] DialogKeys take_dialog_keys(app::InputFrame& input);

// The focus after `move` steps among `count` choices, wrapping at both ends.
[[nodiscard]] std::size_t moved_focus(std::size_t focus, std::size_t count, int move);

// Marks the last item drawn as the one that has the keyboard: an outline
// around it in the accent colour.
void mark_focused_item();

// A window with more than choices to take (Settings) uses Dear ImGui's own
// keyboard navigation while it is in front: the arrows move the focus, which
// is outlined. Called in the window before its items, this also lets Tab and
// Shift+Tab move to every item, not only to text fields, and Return press the
// focused item as Space does, unless a text field has the keys.
void navigate_every_item();

// Whether Dear ImGui's keyboard navigation has its visible focus on the
// last item drawn.
[[nodiscard]] bool keyboard_focus_on_item();

// Gives the text field drawn next under `label` the keyboard afresh, to edit
// the text it is handed now, not what it held when it last had the keyboard.
void focus_field(const char* label);

// Called right after a multi-line text field: Tab in it moves the keyboard
// on to the next item, as it does from a one-line field (Dear ImGui looks
// for the next item only inside the field's own scrolling part).
void tab_leaves_multiline_field();

// For an item drawn by hand over an invisible button that reports a click
// alone: whether the keyboard navigation pressed it, `pressed` being what
// the button returned.
[[nodiscard]] bool pressed_by_keyboard(bool pressed);

} // namespace tallowin::ui
