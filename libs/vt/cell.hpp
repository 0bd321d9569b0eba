#pragma once
// One character cell of the grid and its colours. The layout is fixed: the painter walks
// millions of these per second.

#include <cstdint>

namespace vt {

// The named colours a cell can carry; the painter resolves them through the tab's colours.
enum class NamedColor : std::uint8_t {
    Black, Red, Green, Yellow, Blue, Magenta, Cyan, White,
    BrightBlack, BrightRed, BrightGreen, BrightYellow, BrightBlue, BrightMagenta, BrightCyan,
    BrightWhite,
    Foreground,
    Background,
    Cursor,
    DimBlack, DimRed, DimGreen, DimYellow, DimBlue, DimMagenta, DimCyan, DimWhite,
    BrightForeground,
    DimForeground,
};

// A named colour, an index into the 256-colour table, or a direct RGB triple, in 4 bytes.
struct Color {
    enum class Kind : std::uint8_t { Named, Indexed, Rgb };
    Kind kind = Kind::Named;
    std::uint8_t r = 0; // the name, the index, or red
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    static constexpr Color named(NamedColor n) { return {Kind::Named, static_cast<std::uint8_t>(n), 0, 0}; }
    static constexpr Color indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Rgb, r, g, b}; }

    [[nodiscard]] constexpr NamedColor name() const { return static_cast<NamedColor>(r); }
    [[nodiscard]] constexpr std::uint8_t index() const { return r; }
    friend constexpr bool operator==(Color, Color) = default;
};

inline constexpr Color kDefaultFg = Color::named(NamedColor::Foreground);
inline constexpr Color kDefaultBg = Color::named(NamedColor::Background);

enum class Underline : std::uint8_t { None, Single, Double, Curly, Dotted, Dashed };

// Cell flags. The underline style lives in a 3-bit field.
namespace flag {
inline constexpr std::uint16_t kBold = 1u << 0;
inline constexpr std::uint16_t kDim = 1u << 1;
inline constexpr std::uint16_t kItalic = 1u << 2;
inline constexpr std::uint16_t kUnderlineShift = 3;
inline constexpr std::uint16_t kUnderlineMask = 7u << kUnderlineShift;
inline constexpr std::uint16_t kBlink = 1u << 6;
inline constexpr std::uint16_t kInverse = 1u << 7;
inline constexpr std::uint16_t kHidden = 1u << 8;
inline constexpr std::uint16_t kStrike = 1u << 9;
// A double-width character; the cell after it is its spacer.
inline constexpr std::uint16_t kWide = 1u << 10;
// The right half of a double-width character: never painted, never copied.
inline constexpr std::uint16_t kWideSpacer = 1u << 11;
// Last cell of a line left empty because the next wide character did not fit.
inline constexpr std::uint16_t kLeadingSpacer = 1u << 12;
inline constexpr std::uint16_t kOverline = 1u << 13;
// Attributes SGR sets; the rest are layout flags.
inline constexpr std::uint16_t kAttributes = kBold | kDim | kItalic | kUnderlineMask | kBlink |
                                             kInverse | kHidden | kStrike | kOverline;
inline constexpr std::uint16_t kSpacers = kWideSpacer | kLeadingSpacer;
} // namespace flag

// Marks `Cell::extra` as a link number rather than a slot: text under an open link is
// written with it in the pen, as plain text is.
inline constexpr std::uint16_t kLinkOnly = 0x8000;
// Marks `Cell::extra` (without `kLinkOnly`) as the cell's only extra being one combining
// mark from U+0300 up to `kInlineMarkEnd`, held in the low bits: text with a mark on every
// letter then needs no slots. Slot numbers stay below it.
inline constexpr std::uint16_t kInlineMark = 0x4000;
inline constexpr char32_t kInlineMarkFirst = 0x300;
inline constexpr char32_t kInlineMarkEnd = 0x2100;

// The `Cell::extra` holding only mark `cp`; 0 when it cannot be held so.
[[nodiscard]] constexpr std::uint16_t inline_mark_tag(char32_t cp) {
    return cp - kInlineMarkFirst < kInlineMarkEnd - kInlineMarkFirst
               ? static_cast<std::uint16_t>(kInlineMark + (cp - kInlineMarkFirst))
               : 0;
}
[[nodiscard]] constexpr bool is_inline_mark(std::uint16_t extra) {
    return (extra & (kLinkOnly | kInlineMark)) == kInlineMark;
}
[[nodiscard]] constexpr char32_t inline_mark_of(std::uint16_t extra) {
    return kInlineMarkFirst + (extra - kInlineMark);
}
// `Cell::extra` names a slot of its row.
[[nodiscard]] constexpr bool is_slot(std::uint16_t extra) { return extra != 0 && extra < kInlineMark; }
static_assert(kInlineMark + (kInlineMarkEnd - kInlineMarkFirst) <= kLinkOnly);

struct Cell {
    char32_t ch = U' ';
    Color fg = kDefaultFg;
    Color bg = kDefaultBg;
    std::uint16_t flags = 0;
    // 0 for almost every cell. With `kLinkOnly` set, the number of the cell's only extra,
    // its link, in the grid's link table; with `kInlineMark` set, its only extra, one
    // mark; otherwise the 1-based slot of its out-of-line data (combining marks, link,
    // underline colour) in its row.
    std::uint16_t extra = 0;

    [[nodiscard]] constexpr bool has(std::uint16_t f) const { return (flags & f) != 0; }
    [[nodiscard]] constexpr Underline underline() const {
        return static_cast<Underline>((flags & flag::kUnderlineMask) >> flag::kUnderlineShift);
    }
    // Space or NUL on the default background with nothing drawn over it.
    [[nodiscard]] constexpr bool blank() const {
        return (ch == U' ' || ch == 0) && bg == kDefaultBg &&
               (flags & (flag::kInverse | flag::kUnderlineMask | flag::kStrike | flag::kOverline)) == 0;
    }
};
static_assert(sizeof(Cell) == 16, "cells are copied in bulk; keep the layout fixed");

inline constexpr std::uint16_t underline_bits(Underline u) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(u) << flag::kUnderlineShift);
}

} // namespace vt
