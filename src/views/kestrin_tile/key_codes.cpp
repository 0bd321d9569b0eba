/*
 * Turns window keys and modifiers into the codes and flags a kestrin reads, keeping no state
 * between calls. Letters, digits and function keys are computed from the first code of their run;
 * other keys are looked up singly.
 */
#include "views/kestrin_tile/key_codes.hpp"

namespace tallowin::views::kestrin_tile {

std::optional<std::uint32_t> windows_key_code(app::Key key) {
    using app::Key;
    // Needs the enumerators of a run to be consecutive and in order: F20 is 19 past F1, so it
    // gives 112 + 19 = 131.
    const auto offset = [key](Key first, std::uint32_t code) {
        return code + std::uint32_t(static_cast<int>(key) - static_cast<int>(first));
    };
    if (key >= Key::A && key <= Key::Z) return offset(Key::A, 65);
    if (key >= Key::Num0 && key <= Key::Num9) return offset(Key::Num0, 48);
    if (key >= Key::F1 && key <= Key::F24) return offset(Key::F1, 112);
    switch (key) {
    case Key::Down: return 40;
    case Key::Left: return 37;
    case Key::Right: return 39;
    case Key::Up: return 38;
    case Key::Escape: return 27;
    case Key::Tab: return 9;
    case Key::Backspace: return 8;
    case Key::Enter: return 13;
    case Key::Space: return 32;
    case Key::Insert: return 45;
    case Key::Delete: return 46;
    case Key::Home: return 36;
    case Key::End: return 35;
    case Key::PageUp: return 33;
    case Key::PageDown: return 34;
    case Key::Semicolon: return 186;
    // Two keys share this code, so a code can't be mapped back to one key.
    case Key::Equals:
    case Key::Plus: return 187;
    case Key::Comma: return 188;
    case Key::Minus: return 189;
    case Key::Period: return 190;
    case Key::Slash: return 191;
    case Key::Backtick: return 192;
    case Key::LeftBracket: return 219;
    case Key::Backslash: return 220;
    case Key::RightBracket: return 221;
    case Key::Quote: return 222;
    default: return std::nullopt;
    }
}

kestrin::tile::ModifierFlags modifier_flags(app::Modifiers mods) {
    // Ctrl sets both ctrl and command; mac_cmd passes through without setting command.
    return {.alt = mods.alt, .ctrl = mods.ctrl, .shift = mods.shift, .mac_cmd = mods.mac_cmd, .command = mods.ctrl};
}

} // namespace tallowin::views::kestrin_tile
