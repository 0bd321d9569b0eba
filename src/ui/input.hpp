#pragma once
// The window's own per-frame input: the events of one frame, in order, built
// from SDL events. Dear ImGui 1.86 has no event queue, so shortcuts take their
// events out of this list (consume) and the views after them no longer see them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"

union SDL_Event;

namespace tallowin::app {

enum class Key : std::uint8_t {
    None,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    Space, Enter, Tab, Backspace, Escape, Insert, Delete, Home, End, PageUp, PageDown,
    Up, Down, Left, Right,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Minus, Equals, Plus, Comma, Period, Slash, Backslash, LeftBracket, RightBracket,
    Semicolon, Quote, Backtick,
};

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool mac_cmd = false;  // never set on Linux; kept so key rules read as written
    friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

struct Vec2f {
    float x = 0, y = 0;
    friend constexpr bool operator==(Vec2f, Vec2f) = default;
};

// RGBA pixels of the window, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Back and Forward are the mouse's first and second extra buttons.
enum class PointerButton : std::uint8_t { Primary, Secondary, Middle, Back, Forward };

namespace ev {
struct Key {
    app::Key key = app::Key::None;  // the key as the keyboard layout names it
    bool pressed = true;
    bool repeat = false;
    Modifiers mods;
    // The key at this position on a US layout, so chords work on any layout.
    app::Key physical = app::Key::None;
};
struct Text {
    std::string text;
    // Held when the key that typed it went down. Alt here is the left Alt
    // only: the right one is AltGr on many layouts, which types characters.
    Modifiers mods;
};
struct Copy {};
struct Cut {};
// A paste request; `problem` says why it brought nothing (and `text` is empty).
struct Paste {
    std::string text;
    std::string problem;
};
// IME composition in progress (preedit text); empty when it ends.
struct Composition { std::string text; };
struct PointerMoved { Vec2f pos; };
struct Button {
    PointerButton button = PointerButton::Primary;
    bool pressed = true;
    Vec2f pos;
    int clicks = 1;  // 2 for a double click, 3 for a triple click
    Modifiers mods;
};
// Points; positive y moves content down (towards older lines).
struct Wheel { Vec2f delta; };
struct Focus { bool gained = true; };
struct Screenshot { std::shared_ptr<const Image> image; };
} // namespace ev

using InputEvent = std::variant<std::monostate, ev::Key, ev::Text, ev::Copy, ev::Cut, ev::Paste,
                                ev::Composition, ev::PointerMoved, ev::Button, ev::Wheel, ev::Focus,
                                ev::Screenshot>;

// One frame's input. A consumed event stays in place as std::monostate so
// indices held by a caller stay valid within the frame.
struct InputFrame {
    std::vector<InputEvent> events;
    Modifiers modifiers;                 // state at the end of the frame's events
    bool left_alt = false;               // the left Alt, within `modifiers`
    std::optional<Vec2f> pointer;        // last known pointer position
    bool pointer_outside = false;        // it left the window and has not come back
    bool primary_down = false;
    std::optional<Vec2f> press_origin;   // where the primary button went down
    Vec2f scroll;                        // sum of this frame's wheel deltas, points
    bool close_requested = false;        // the window manager asked to close
    // Paths dropped on the window this frame, in the order they arrived.
    std::vector<std::string> dropped_files;
    // The modifiers of a chord taken as the last of a frame's events before
    // its text came: an input method may hand the text over in a later batch.
    // Kept across frames until the next event.
    std::optional<Modifiers> chord_awaiting_text;
    // The text of the chords taken this frame. Dear ImGui was handed it as it
    // came, so its fields are told to forget it (ui/typed_ahead.hpp).
    std::string chord_text;
    // What of it Dear ImGui has not had yet, with the frames it is looked for,
    // and what was forgotten this frame.
    std::u32string chord_text_unseen;
    int chord_text_frames = 0;
    std::u32string chord_text_forgotten;

    void consume(std::size_t index) { events.at(index) = std::monostate{}; }
    void clear_events() { events.clear(); scroll = {}; close_requested = false; dropped_files.clear(); }
};

// Reads the clipboard for a paste request; an error sentence when it cannot.
using ClipboardReader = std::function<base::Result<std::string>()>;

// Pixels per SDL scroll step; SDL reports wheel motion in steps.
inline constexpr float kPointsPerWheelStep = 50.0f;

// Turns one SDL event into the frame's events and pointer state. The copy and
// cut shortcuts (Ctrl+C, Ctrl+X, with or without Shift) and the terminal paste
// chords (Ctrl+Shift+V, Shift+Insert) become requests rather than key events;
// Ctrl+V stays a key, for the program in the terminal. A clipboard that cannot be read gives a
// paste of nothing with its reason, and the warning "clipboard read failed: …".
void translate_event(const SDL_Event& event, InputFrame& frame, const ClipboardReader& clipboard);

// Splits a frame at its first key press that may be a chord (Ctrl or Alt
// held): the events before it stay, or, when it comes first, the chord and
// the text it typed stay; the rest is held back and returned, in order, for
// the next frame. So every key reaches the tile that had the focus when it
// was pressed, and two presses of one chord are two commands.
[[nodiscard]] std::vector<InputEvent> hold_after_first_chord(InputFrame& frame);

// Key of an SDL key code (layout-aware), Key::None when unknown.
[[nodiscard]] Key key_from_sdl(std::int32_t keycode);
// Key at an SDL scan code's position on a US layout, Key::None when unknown.
[[nodiscard]] Key key_from_scancode(int scancode);

} // namespace tallowin::app
