/*
 * Turns key presses and a frame's input events into the bytes a terminal program reads.
 * terminal_key_bytes tries a control byte for Ctrl chords first, then looks up the plain sequence
 * and, when a modifier is held, rewrites it with a modifier number or puts ESC in front.
 * terminal_actions uses it for key events, handles text and clipboard events itself and keeps the
 * order of the events. actions_return_to_live reads the finished list. No state is kept between
 * calls.
 */
#include "ui/term_keys.hpp"

#include <string_view>

namespace tallowin::app {
namespace {

// The views point at string literals, so they stay valid after the call. modified_sequence parses
// these strings by shape, so a new entry must be ESC O x, ESC [ x or end in a tilde to get a
// modified form.
std::string_view plain_sequence(Key key) {
    switch (key) {
    case Key::Up: return "\x1b[A";
    case Key::Down: return "\x1b[B";
    case Key::Right: return "\x1b[C";
    case Key::Left: return "\x1b[D";
    case Key::Home: return "\x1b[H";
    case Key::End: return "\x1b[F";
    case Key::Insert: return "\x1b[2~";
    case Key::Delete: return "\x1b[3~";
    case Key::PageUp: return "\x1b[5~";
    case Key::PageDown: return "\x1b[6~";
    case Key::Escape: return "\x1b";
    case Key::Tab: return "\t";
    case Key::Backspace: return "\x7f";
    case Key::Enter: return "\r";
    case Key::F1: return "\x1bOP";
    case Key::F2: return "\x1bOQ";
    case Key::F3: return "\x1bOR";
    case Key::F4: return "\x1bOS";
    case Key::F5: return "\x1b[15~";
    case Key::F6: return "\x1b[17~";
    case Key::F7: return "\x1b[18~";
    case Key::F8: return "\x1b[19~";
    case Key::F9: return "\x1b[20~";
    case Key::F10: return "\x1b[21~";
    case Key::F11: return "\x1b[23~";
    case Key::F12: return "\x1b[24~";
    default: return {};
    }
}

// Needs Key::A to Key::Z to be contiguous and in order: A gives 0x01, C gives 0x03 and Z gives
// 0x1a, where the bracket and backslash keys carry on.
std::optional<char> control_byte(Key key) {
    if (key >= Key::A && key <= Key::Z)
        return static_cast<char>(0x01 + (static_cast<int>(key) - static_cast<int>(Key::A)));
    switch (key) {
    case Key::LeftBracket: return '\x1b';
    case Key::Backslash: return '\x1c';
    case Key::RightBracket: return '\x1d';
    default: return std::nullopt;
    }
}

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4 (1 when none is held).
int modifier_parameter(Modifiers mods) {
    // Shift with Ctrl gives 1 + 1 + 4 = 6. Cmd is not counted, so Cmd alone gives 1 and leaves the
    // sequence as it is.
    return 1 + (mods.shift ? 1 : 0) + (mods.alt ? 2 : 0) + (mods.ctrl ? 4 : 0);
}

// The form xterm sends for a key held with modifiers: CSI 1 ; m X for the
// cursor keys, Home, End and F1…F4 (which leave SS3 for CSI), CSI n ; m ~ for
// the keys that end in a tilde. Empty for keys xterm leaves alone.
std::string modified_sequence(std::string_view plain, int m) {
    // Ctrl (5) turns F5's ESC [15~ into ESC [15;5~, Shift (2) turns Up's ESC [A into ESC [1;2A,
    // and Alt (3) turns F1's ESC OP into ESC [1;3P.
    const std::string param = std::to_string(m);
    if (plain.starts_with("\x1bO") && plain.size() == 3) return "\x1b[1;" + param + plain.back();
    // Escape, Tab, Backspace and Enter stop here, and the caller falls back to their plain bytes.
    if (!plain.starts_with("\x1b[") || plain.size() < 3) return {};
    if (plain.back() == '~') return std::string(plain.substr(0, plain.size() - 1)) + ";" + param + "~";
    if (plain.size() == 3) return "\x1b[1;" + param + plain.back();
    return {};
}

} // namespace

std::optional<std::string> terminal_key_bytes(Key key, Modifiers mods) {
    const bool ctrl_mode = mods.ctrl && !mods.alt && !mods.mac_cmd;
    if (ctrl_mode) {
        if (auto byte = control_byte(key)) return std::string(1, *byte);
    }
    const std::string_view seq = plain_sequence(key);
    // A letter without Ctrl ends here; its character is sent from the text event instead, so it is
    // not typed twice.
    if (seq.empty()) return std::nullopt;
    // TERM=xterm-256color tells programs to read modifiers from the sequence.
    if (key == Key::Tab && mods.shift && !mods.ctrl && !mods.alt) return std::string("\x1b[Z");
    if (const int m = modifier_parameter(mods); m > 1)
        if (std::string modified = modified_sequence(seq, m); !modified.empty()) return modified;
    if (ctrl_mode) return std::string(seq);
    // Of the keys held with Alt, only those without a modified form get this far: Alt with
    // Backspace sends 0x1b 0x7f.
    const bool esc_prefix = mods.alt && !mods.ctrl && !mods.mac_cmd;
    std::string out;
    if (esc_prefix) out.push_back('\x1b');
    out.append(seq);
    return out;
}

std::vector<TermAction> terminal_actions(const InputFrame& frame) {
    std::vector<TermAction> actions;
    for (const InputEvent& event : frame.events) {
        if (std::holds_alternative<ev::Copy>(event)) {
            actions.push_back({frame.modifiers.shift ? TermAction::Kind::Copy
                                                     : TermAction::Kind::CopyOrInterrupt, {}});
        } else if (std::holds_alternative<ev::Cut>(event)) {
            // The same byte control_byte gives for Ctrl with X, the 24th letter.
            actions.push_back({TermAction::Kind::Bytes, "\x18"});
        } else if (const auto* paste = std::get_if<ev::Paste>(&event)) {
            // An empty paste adds no action, so it cannot pull the view back to the live output
            // either.
            if (!paste->text.empty()) actions.push_back({TermAction::Kind::Paste, paste->text});
        } else if (const auto* text = std::get_if<ev::Text>(&event)) {
            // Ctrl with a key it has no byte for (a digit, =, -) types nothing.
            if (text->mods.ctrl && !text->mods.alt) continue;
            // Line breaks are left out because the Enter key event already sends its own carriage
            // return.
            std::string bytes;
            for (char c : text->text)
                if (c != '\r' && c != '\n') bytes.push_back(c);
            if (bytes.empty()) continue;
            // Alt types a character as ESC and the character, as it does for keys.
            if (text->mods.alt && !text->mods.ctrl && !text->mods.mac_cmd) bytes.insert(bytes.begin(), '\x1b');
            actions.push_back({TermAction::Kind::Bytes, std::move(bytes)});
        } else if (const auto* key = std::get_if<ev::Key>(&event)) {
            if (!key->pressed) continue;
            if (auto bytes = terminal_key_bytes(key->key, key->mods))
                actions.push_back({TermAction::Kind::Bytes, std::move(*bytes)});
        }
    }
    return actions;
}

// An empty list gives false, so a frame without terminal input leaves a scrolled view where it is.
bool actions_return_to_live(const std::vector<TermAction>& actions, bool has_selection) {
    for (const TermAction& a : actions) {
        if (a.kind == TermAction::Kind::Copy) continue;
        if (a.kind == TermAction::Kind::CopyOrInterrupt && has_selection) continue;
        return true;
    }
    return false;
}

} // namespace tallowin::app
