/*
 * Rewrites each run of modifier glyphs in a label as key words and copies the other text through.
 * A first scan returns a view of the caller's text when it holds no such glyph, so that text must
 * outlive the result. Otherwise the main loop gathers a run into four flags, chooses words from
 * them and from the key that follows, and leaves that key to the next pass unless a rule consumes
 * it.
 */
#include "keys.hpp"

#include <cstdint>

namespace tallowin::keys {
namespace {

constexpr char32_t kCommand = 0x2318, kControl = 0x2303, kOption = 0x2325, kShift = 0x21E7, kEnter = 0x21B5;

bool is_modifier(char32_t c) { return c == kCommand || c == kControl || c == kOption || c == kShift; }
bool is_arrow(char32_t c) { return c >= 0x2190 && c <= 0x2193; }

// The code point at `i` and its length; a stray byte stands for itself.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A stray continuation byte or a sequence cut off by the end yields length 1, so callers still
    // advance and no read passes the end.
    if (c >= 0x80 && (c < 0xC0 || i + len > s.size())) {
        len = 1;
        return c;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // For E2 8C 98 the value goes 0x2, 0x8C, 0x2318, which is ⌘.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    return cp;
}

// Every modifier glyph is U+21xx..U+23xx: three bytes starting with 0xE2.
bool has_modifier(std::string_view s) {
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) != 0xE2) continue;
        std::size_t len = 0;
        if (is_modifier(decode(s, i, len))) return true;
    }
    return false;
}

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

ShortcutText display_shortcut(std::string_view in) {
    if (!has_modifier(in)) return ShortcutText(in);
    std::string out;
    out.reserve(in.size() + 16);
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t len = 0;
        char32_t c = decode(in, i, len);
        if (!is_modifier(c)) {
            out.append(in, i, len);
            i += len;
            continue;
        }
        bool command = false, control = false, option = false, shift = false;
        std::size_t j = i;
        // Glyph order and repeats don't matter: "⇧⌘T" sets the same flags as "⌘⇧T".
        while (j < in.size()) {
            std::size_t l = 0;
            char32_t m = decode(in, j, l);
            if (!is_modifier(m)) break;
            command |= m == kCommand;
            control |= m == kControl;
            option |= m == kOption;
            shift |= m == kShift;
            j += l;
        }
        std::size_t key_len = 0;
        const bool has_key = j < in.size();
        const char32_t key = has_key ? decode(in, j, key_len) : 0;
        i = j; // the key is copied by the main loop unless a rule consumes it

        if (!command) {
            bool first = true;
            for (auto [on, word] : {std::pair{control, "Ctrl"}, {option, "Alt"}, {shift, "Shift"}}) {
                if (!on) continue;
                if (!first) out += '+';
                out += word;
                first = false;
            }
            // "⌃-click" becomes "Ctrl-click", without a plus.
            if (has_key && key != ' ' && key != '-') out += '+';
            continue;
        }
        // A ⌃ beside ⌘ adds nothing: ⌘ already names the chord.
        if (key == '-' && j + 1 < in.size()) {
            // Needs a letter after the hyphen; a lone "⌘-" goes on to the rules below and gives
            // "Ctrl+-".
            std::size_t l = 0;
            if (is_ascii_letter(decode(in, j + 1, l))) {
                out += "Ctrl"; // a mouse gesture such as "⌘-drag"
                continue;
            }
        }
        const bool word_arrow = in.substr(j).starts_with(" arrow");
        if (word_arrow || is_arrow(key)) {
            out += option && shift ? "Ctrl+Alt+Shift+" : option ? "Alt+Shift+" : shift ? "Ctrl+Shift+" : "Alt+";
            if (word_arrow) i = j + 1; // "arrow" follows the "+" directly
            continue;
        }
        // Option outranks shift, so "⌘⌥T" and "⌘⌥⇧T" both give "Ctrl+Alt+Shift+T".
        if (option) {
            out += "Ctrl+Alt+Shift+";
        } else if (shift) {
            out += "Alt+Shift+";
        } else if (key >= '1' && key <= '9') {
            out += "Alt+";
            continue;
        } else if (key == '+' || key == ',' || key == '-' || key == '0' || key == '=') {
            out += "Ctrl+";
            continue;
        } else {
            out += "Ctrl+Shift+";
        }
        // Reached only with ⌘ held: "⌘↵" gives "Ctrl+Shift+Enter", while "⇧↵" keeps its glyph.
        if (key == kEnter) {
            out += "Enter";
            i = j + key_len;
        }
    }
    return ShortcutText(std::move(out));
}

std::string numbered_shortcut(std::optional<std::size_t> deck_slot, bool in_tray) {
    if (in_tray) return "\u25B4";
    if (!deck_slot) return "\u00B7";
    // Slots count from zero: 0 gives "Alt+1", 8 gives "Alt+9", and 9 falls through to a plain
    // "10".
    if (*deck_slot < 9) return display_shortcut("\u2318" + std::to_string(*deck_slot + 1)).str();
    return std::to_string(*deck_slot + 1);
}

} // namespace tallowin::keys
