#pragma once
// The 20 colours a terminal tab copies from its theme when it is made:
// palette 0–15, fg, bg, cursor, selection. Plain values, so a terminal session
// keeps them without knowing how they are painted.

#include <array>
#include <cstdint>

namespace tallowin::theme {
struct Theme;
}

namespace tallowin::app {

// An 8-bit colour with straight (not premultiplied) alpha.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend constexpr bool operator==(Rgba, Rgba) = default;
};

struct TermColors {
    std::array<Rgba, 16> palette;
    Rgba fg, bg, cursor, selection_bg;
    friend bool operator==(const TermColors&, const TermColors&) = default;
};

// The terminal colours of a theme, and of the current one.
[[nodiscard]] TermColors term_colors_of(const theme::Theme& theme);
[[nodiscard]] TermColors current_term_colors();

} // namespace tallowin::app
