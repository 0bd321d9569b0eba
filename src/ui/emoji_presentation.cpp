/*
 * Classifies code points by binary search in sorted span tables, and maps emoji forms that need a
 * second atlas slot to surrogate code points and back. A key is a position: the index in
 * kBasicEmoji counted from 0xD800, with the twelve keycaps numbered straight after. Adding a table
 * entry therefore shifts the keys behind it, the keycaps' included.
 */
#include "ui/emoji_presentation.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace tallowin::app::emoji {
namespace {

struct Span {
    char32_t first, last;
};

#include "ui/emoji_tables.inc"

constexpr char32_t kFirstKey = 0xD800;
constexpr char32_t kKeycapBases[] = U"0123456789#*";
constexpr char32_t kFirstKeycapKey = kFirstKey + std::size(kBasicEmoji);
// std::size counts the string's closing null, so 13 slots are checked for 12 bases; is_colour_key
// takes that one off again.
static_assert(std::size(kBasicEmoji) + std::size(kKeycapBases) <= 0x800, "the colour keys are the surrogates");

template <std::size_t N>
bool within(const Span (&spans)[N], char32_t ch) {
    // Every cell asks: text below the first span (all of Latin) answers at once.
    if (ch < spans[0].first) return false;
    // Needs spans sorted and not overlapping: this finds the first span starting after ch, so only
    // the one before can hold it. With spans 10–20 and 30–40, 25 stops at the second and fails
    // against 20.
    const auto* it = std::upper_bound(std::begin(spans), std::end(spans), ch,
                                      [](char32_t c, const Span& s) { return c < s.first; });
    return it != std::begin(spans) && ch <= std::prev(it)->last;
}

} // namespace

bool presented_as_emoji(char32_t ch) { return within(kPresentation, ch); }
bool modifier_base(char32_t ch) { return within(kModifierBase, ch); }
bool modifier(char32_t ch) { return ch >= 0x1F3FB && ch <= 0x1F3FF; }
bool selector(char32_t ch) { return ch == kTextSelector || ch == kEmojiSelector; }
bool keycap_base(char32_t ch) { return (ch >= U'0' && ch <= U'9') || ch == U'#' || ch == U'*'; }

std::optional<char32_t> colour_key(char32_t ch) {
    if (ch > 0xFFFF) return std::nullopt;
    const auto* it = std::lower_bound(std::begin(kBasicEmoji), std::end(kBasicEmoji), static_cast<char16_t>(ch));
    if (it == std::end(kBasicEmoji) || *it != ch) return std::nullopt;
    return kFirstKey + static_cast<char32_t>(it - std::begin(kBasicEmoji));
}

std::optional<char32_t> keycap_key(char32_t base) {
    const std::u32string_view bases = kKeycapBases;
    // The view ends before the null, so 0 is no base; "#" is found at 10 and gets kFirstKeycapKey
    // + 10.
    const auto at = bases.find(base);
    if (at == std::u32string_view::npos) return std::nullopt;
    return kFirstKeycapKey + static_cast<char32_t>(at);
}

bool is_colour_key(char32_t ch) { return ch >= kFirstKey && ch < kFirstKeycapKey + std::size(kKeycapBases) - 1; }

char32_t character_of(char32_t key) {
    if (!is_colour_key(key)) return key;
    return key < kFirstKeycapKey ? kBasicEmoji[key - kFirstKey] : kKeycapMark;
}

std::vector<std::u32string> sequences_of(char32_t key) {
    if (!is_colour_key(key) || key < kFirstKeycapKey) return {std::u32string(1, character_of(key))};
    const char32_t base = kKeycapBases[key - kFirstKeycapKey];
    return {{base, kEmojiSelector, kKeycapMark}, {base, kKeycapMark}};
}

} // namespace tallowin::app::emoji
