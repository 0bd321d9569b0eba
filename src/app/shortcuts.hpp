#pragma once
// Keyboard chords as the program writes them (⌘ with optional ⌥ and ⇧) and the
// modifiers that must be held for them, the matcher that takes a chord's key
// presses out of the frame's input, the double-tap memory of the focus arrows
// and the Konami buffer.

#include "ui/input.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace tallowin::app {

// A glyph chord: ⌘ is part of every chord; ⌥ and ⇧ are optional.
struct Chord {
    Key key = Key::None;
    bool opt = false;    // ⌥
    bool shift = false;  // ⇧
    friend constexpr bool operator==(Chord, Chord) = default;
};

// The modifiers that must be held for a chord.
struct HeldModifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    friend constexpr bool operator==(HeldModifiers, HeldModifiers) = default;
};

[[nodiscard]] HeldModifiers required_modifiers(Chord chord);

// Takes every press of the chord out of the frame's events (a press whose
// logical or physical key is the chord's key, with every required modifier
// held, and Ctrl up unless it is required). The text event right after a
// removed press (key releases between them aside) goes with it when the chord
// holds Alt without Ctrl or the text was typed with Ctrl held, and is kept in
// the frame's `chord_text`. True when any matched.
bool consume_shortcut(InputFrame& input, Chord chord);
// The text of a chord taken at the very end of an earlier frame's events, when
// it is the first thing to come since but key releases: an input method may
// send a key's text in a later batch of events than the key, or after its release.
void drop_late_chord_text(InputFrame& input);
// Whether the key types a character: a letter, a digit, space or punctuation.
[[nodiscard]] bool is_character_key(Key key);

// The focus arrows' double tap: a second press of the same direction less than
// 350 ms after the first.
class DoubleTap {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::nanoseconds kWindow = std::chrono::milliseconds(350);

    // Records a press; true when it completes a double tap (the memory is then cleared).
    bool press(std::uint8_t direction, Clock::time_point now);
    void clear() { last_.reset(); }
    [[nodiscard]] bool empty() const { return !last_.has_value(); }

private:
    struct Press {
        std::uint8_t direction;
        Clock::time_point at;
    };
    std::optional<Press> last_;
};

// The last ten presses of Up, Down, Left, Right, A and B; full when they spell
// Up Up Down Down Left Right Left Right B A.
class KonamiBuffer {
public:
    enum Code : std::uint8_t { Up = 0, Down = 1, Left = 2, Right = 3, A = 4, B = 5 };
    static constexpr std::size_t kLength = 10;

    // Appends the frame's presses of the six keys (without consuming them);
    // true when the sequence is complete, and the buffer is then emptied.
    bool feed(const InputFrame& input);
    [[nodiscard]] std::span<const std::uint8_t> codes() const { return {codes_.data(), size_}; }

private:
    void push(std::uint8_t code);
    std::array<std::uint8_t, kLength> codes_{};
    std::size_t size_ = 0;
};

} // namespace tallowin::app
