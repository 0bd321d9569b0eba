/*
 * Supplies the app's colours from one fixed theme, built anew from constants on each call, so
 * callers get their own value and share no state.
 */
#include "app/theme_colors.hpp"

namespace tallowin::app {
namespace {

// Takes 0xRRGGBB: 0x4ddcdc becomes 4d, dc, dc. The casts keep the low 8 bits, so anything above 24
// bits is lost and alpha is always 255.
constexpr Rgba hex(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v), 255};
}

// The built-in "obrix" theme, used until the theme service is wired in.
ThemeColors obrix() {
    ThemeColors c;
    c.surfaces = {hex(0x060a0c), hex(0x0d1416), hex(0x0a0f12), hex(0x111b1e)};
    c.text = {hex(0xdfeaeb), hex(0xa3adae), hex(0x52595c)};
    c.accents = {hex(0x4ddcdc), hex(0xee6ad4), hex(0x22d3ee), hex(0xb3a6ea), hex(0xfbbf24), hex(0xf87171)};
    c.borders = {hex(0x192c2e), hex(0x286b6d)};
    c.terminal.fg = hex(0xdfeaeb);
    c.terminal.bg = hex(0x0a0f12);
    c.terminal.cursor = hex(0x4ddcdc);
    c.terminal.selection_bg = hex(0x132c2e);
    // Terminal order, eight normal colours and then eight bright ones; here the bright ones repeat
    // the normal ones except for the first, a grey.
    c.terminal.palette = {hex(0x0a0f12), hex(0xf87171), hex(0x34d399), hex(0xfbbf24),
                          hex(0x22d3ee), hex(0x4ddcdc), hex(0x22d3ee), hex(0xdfeaeb),
                          hex(0x52595c), hex(0xf87171), hex(0x34d399), hex(0xfbbf24),
                          hex(0x22d3ee), hex(0x4ddcdc), hex(0x22d3ee), hex(0xdfeaeb)};
    return c;
}

} // namespace

ThemeColors current_theme_colors() { return obrix(); }

} // namespace tallowin::app
