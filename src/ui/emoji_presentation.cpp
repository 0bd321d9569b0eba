#include "ui/emoji_presentation.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace tallowin::app::emoji {
namespace {

struct Span {
    char32_t first, last;
};

#include "ui/emoji_tables.inc"

constexpr char32_t kFirstKey = 0xD800;
static_assert(std::size(kBasicEmoji) <= 0x800, "the colour keys are the surrogates");

template <std::size_t N>
bool within(const Span (&spans)[N], char32_t ch) {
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

bool is_colour_key(char32_t ch) { return ch >= kFirstKey && ch < kFirstKey + std::size(kBasicEmoji); }

char32_t character_of(char32_t key) { return is_colour_key(key) ? kBasicEmoji[key - kFirstKey] : key; }

} // namespace tallowin::app::emoji
