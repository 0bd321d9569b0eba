#pragma once
// Shortcut labels: texts name shortcuts in one glyph notation (⌘ the
// application chord, ⌃ Ctrl, ⌥ Alt, ⇧ Shift, ↵ Enter, ← ↑ → ↓) and are turned
// into key words when shown. This runs for every label every frame: a text
// without modifier glyphs comes back as it is, with no copy and no allocation.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::keys {

// Either the input itself (no modifier glyph in it) or a newly built text.
class ShortcutText {
public:
    explicit ShortcutText(std::string_view borrowed) : borrowed_(borrowed) {}
    explicit ShortcutText(std::string owned) : owned_(std::move(owned)) {}

    [[nodiscard]] std::string_view view() const { return owned_ ? std::string_view(*owned_) : borrowed_; }
    [[nodiscard]] bool borrowed() const { return !owned_.has_value(); }
    [[nodiscard]] std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }
    friend bool operator==(const ShortcutText& a, std::string_view b) { return a.view() == b; }

private:
    std::string_view borrowed_;
    std::optional<std::string> owned_;
};

// "⌘T" → "Ctrl+Shift+T", "⌘⇧T" → "Alt+Shift+T", "⌘1" → "Alt+1", "⌘," → "Ctrl+,",
// "⌘Q" → "Ctrl+Shift+Q", "⌘ arrows" → "Alt+arrows", "⌘-drag" → "Ctrl-drag", "⇧↵" → "Shift+↵".
[[nodiscard]] ShortcutText display_shortcut(std::string_view text);

// The tab rail's badge: "▴" in the tray, "Alt+1".."Alt+9" for the first nine
// deck positions, "10", "11", ... after them, "·" without a position.
[[nodiscard]] std::string numbered_shortcut(std::optional<std::size_t> deck_slot, bool in_tray);

} // namespace tallowin::keys
