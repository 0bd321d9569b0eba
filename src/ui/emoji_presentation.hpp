#pragma once
// Which characters are drawn as emoji (from a colour font) and which as text,
// by Unicode's Emoji_Presentation property and the variation selectors; and
// the keys the atlas keeps the colour form of a character under when the
// built-in faces draw its text form at its own code point.

#include <optional>
#include <string>
#include <vector>

namespace tallowin::app::emoji {

inline constexpr char32_t kTextSelector = 0xFE0E;   // asks for the text form
inline constexpr char32_t kEmojiSelector = 0xFE0F;  // asks for the emoji form
inline constexpr char32_t kKeycapMark = 0x20E3;

// Emoji_Presentation: drawn as emoji with no selector after it.
[[nodiscard]] bool presented_as_emoji(char32_t ch);

// An emoji a skin-tone modifier may follow (☝, 👍), and the modifiers (U+1F3FB–U+1F3FF).
[[nodiscard]] bool modifier_base(char32_t ch);
[[nodiscard]] bool modifier(char32_t ch);

// A variation selector: it chooses a form and draws nothing itself.
[[nodiscard]] bool selector(char32_t ch);

// A keycap's base: "0"–"9", "#" and "*".
[[nodiscard]] bool keycap_base(char32_t ch);

// The key the colour form of `ch` is kept under, for a character of the basic
// plane with an emoji form (not a keycap's base): a surrogate code point,
// which no text holds. None for any other character.
[[nodiscard]] std::optional<char32_t> colour_key(char32_t ch);

// The key the colour font's keycap of a keycap's base is kept under.
[[nodiscard]] std::optional<char32_t> keycap_key(char32_t base);

// The character an installed font is looked up by for a colour key (a
// keycap's, by its mark); any other character is itself.
[[nodiscard]] char32_t character_of(char32_t key);

// The sequences the colour font may draw a key's glyph for, in the order they
// are tried (a keycap with U+FE0F, then without); a character alone for any
// other.
[[nodiscard]] std::vector<std::u32string> sequences_of(char32_t key);

// Whether `ch` is a colour key.
[[nodiscard]] bool is_colour_key(char32_t ch);

} // namespace tallowin::app::emoji
