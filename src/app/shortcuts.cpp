// Chord names and modifiers, the matcher that takes a chord out of the input.

#include "app/shortcuts.hpp"

#include <algorithm>

namespace tallowin::app {
namespace {

bool is_arrow(Key k) { return k == Key::Up || k == Key::Down || k == Key::Left || k == Key::Right; }
bool is_digit_1_9(Key k) { return k >= Key::Num1 && k <= Key::Num9; }
bool ctrl_alone_key(Key k) {
    return k == Key::Comma || k == Key::Minus || k == Key::Plus || k == Key::Equals || k == Key::Num0;
}

// Where a chord's text may be: the first event from `from` on that nothing
// has taken and that is not a key coming up (an input method may hand the
// text over after the key's release); the end when none.
std::size_t next_event(const InputFrame& input, std::size_t from) {
    const auto passed = [&](std::size_t at) {
        const auto& event = input.events[at];
        const auto* key = std::get_if<ev::Key>(&event);
        return std::holds_alternative<std::monostate>(event) || (key && !key->pressed);
    };
    while (from < input.events.size() && passed(from)) ++from;
    return from;
}

// Takes the event at `at` when it is the text of a taken chord that needed
// `need`: X11 sends the text of Alt chords, and of Ctrl with a key Ctrl leaves
// alone (=, -, 0).
void take_chords_text(InputFrame& input, std::size_t at, const HeldModifiers& need) {
    const auto* text = std::get_if<ev::Text>(&input.events[at]);
    if (!text || !((need.alt && !need.ctrl) || text->mods.ctrl)) return;
    input.chord_text += text->text;
    input.consume(at);
}

} // namespace

bool is_character_key(Key key) {
    return (key >= Key::A && key <= Key::Z) || (key >= Key::Num0 && key <= Key::Num9) || key == Key::Space ||
           (key >= Key::Minus && key <= Key::Backtick);
}

HeldModifiers required_modifiers(Chord chord) {
    const Key k = chord.key;
    if (chord.opt && chord.shift) return {.ctrl = true, .alt = true, .shift = true};
    if (chord.opt) return is_arrow(k) ? HeldModifiers{.alt = true, .shift = true}
                                      : HeldModifiers{.ctrl = true, .alt = true, .shift = true};
    if (chord.shift) return is_arrow(k) ? HeldModifiers{.ctrl = true, .shift = true}
                                        : HeldModifiers{.alt = true, .shift = true};
    if (is_arrow(k) || is_digit_1_9(k)) return {.alt = true};
    if (ctrl_alone_key(k)) return {.ctrl = true};
    return {.ctrl = true, .shift = true};
}

bool consume_shortcut(InputFrame& input, Chord chord) {
    const HeldModifiers need = required_modifiers(chord);
    bool any = false;
    auto& events = input.events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto* key = std::get_if<ev::Key>(&events[i]);
        if (!key || !key->pressed) continue;
        if (key->key != chord.key && key->physical != chord.key) continue;
        const Modifiers m = key->mods;
        if ((need.ctrl && !m.ctrl) || (need.alt && !m.alt) || (need.shift && !m.shift)) continue;
        if (!need.ctrl && (m.ctrl || m.mac_cmd)) continue;
        input.consume(i);
        any = true;
        // A chord that ran a command types nothing into the terminal.
        const std::size_t next = next_event(input, i + 1);
        if (next < events.size()) take_chords_text(input, next, need);
        else if (is_character_key(key->key)) input.chord_awaiting_text = Modifiers{.ctrl = need.ctrl, .alt = need.alt};
    }
    return any;
}

void drop_late_chord_text(InputFrame& input) {
    if (!input.chord_awaiting_text) return;
    const std::size_t first = next_event(input, 0);
    if (first == input.events.size()) return;  // nothing came yet
    const HeldModifiers need{.ctrl = input.chord_awaiting_text->ctrl, .alt = input.chord_awaiting_text->alt};
    input.chord_awaiting_text.reset();
    take_chords_text(input, first, need);
}

bool DoubleTap::press(std::uint8_t direction, Clock::time_point now) {
    if (last_ && last_->direction == direction && now >= last_->at && now - last_->at < kWindow) {
        last_.reset();
        return true;
    }
    last_ = Press{direction, now};
    return false;
}

void KonamiBuffer::push(std::uint8_t code) {
    if (size_ == kLength) {
        std::rotate(codes_.begin(), codes_.begin() + 1, codes_.end());
        --size_;
    }
    codes_[size_++] = code;
}

bool KonamiBuffer::feed(const InputFrame& input) {
    static constexpr std::array<std::uint8_t, kLength> kSequence{Up, Up, Down, Down, Left, Right, Left, Right, B, A};
    bool matched = false;
    for (const auto& event : input.events) {
        const auto* key = std::get_if<ev::Key>(&event);
        if (!key || !key->pressed) continue;
        switch (key->key) {
        case Key::Up: push(Up); break;
        case Key::Down: push(Down); break;
        case Key::Left: push(Left); break;
        case Key::Right: push(Right); break;
        case Key::A: push(A); break;
        case Key::B: push(B); break;
        default: continue;
        }
        if (size_ == kLength && codes_ == kSequence) {
            size_ = 0;
            matched = true;
        }
    }
    return matched;
}

} // namespace tallowin::app
