#include "ui/cell_colors.hpp"

namespace tallowin::app {

TermColors term_colors_from(const ThemeColors& t) { return t.terminal; }

namespace {

// Indices 16–255 do not depend on the theme: the 6×6×6 cube, then 24 greys.
constexpr std::array<Rgba, 256> kFixedColors = [] {
    constexpr std::uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    std::array<Rgba, 256> out{};
    for (int n = 0; n < 216; ++n)
        out[static_cast<std::size_t>(16 + n)] = {kLevels[n / 36], kLevels[(n / 6) % 6], kLevels[n % 6], 255};
    for (int i = 232; i < 256; ++i) {
        const auto grey = static_cast<std::uint8_t>(8 + 10 * (i - 232));
        out[static_cast<std::size_t>(i)] = {grey, grey, grey, 255};
    }
    return out;
}();

} // namespace

Rgba indexed_color(const TermColors& colors, std::uint8_t i) {
    return i < 16 ? colors.palette[i] : kFixedColors[i];
}

Rgba named_color(const TermColors& c, vt::NamedColor name) {
    using N = vt::NamedColor;
    const auto n = static_cast<int>(name);
    if (n <= static_cast<int>(N::BrightWhite)) return c.palette[static_cast<std::size_t>(n)];
    switch (name) {
    case N::Background: return c.bg;
    case N::Cursor: return c.cursor;
    case N::Foreground: case N::BrightForeground: case N::DimForeground: return c.fg;
    default: break;
    }
    if (n >= static_cast<int>(N::DimBlack) && n <= static_cast<int>(N::DimWhite))
        return c.palette[static_cast<std::size_t>(n - static_cast<int>(N::DimBlack))];
    return c.fg;
}

namespace {
// Inline, with the named colours out of line: two of these per cell.
inline Rgba resolve(const TermColors& c, vt::Color color) {
    if (color.kind == vt::Color::Kind::Indexed) return indexed_color(c, color.index());
    if (color.kind == vt::Color::Kind::Rgb) return {color.r, color.g, color.b, 255};
    return named_color(c, color.name());
}
} // namespace

std::pair<Rgba, Rgba> cell_colors(const TermColors& colors, const vt::Cell& cell) {
    vt::Color fg_color = cell.fg;
    // Bold text in one of the eight base colours is drawn in its bright twin.
    if (cell.has(vt::flag::kBold) && fg_color.kind == vt::Color::Kind::Named &&
        fg_color.name() <= vt::NamedColor::White)
        fg_color = vt::Color::named(static_cast<vt::NamedColor>(static_cast<int>(fg_color.name()) + 8));
    Rgba fg = resolve(colors, fg_color);
    Rgba bg = resolve(colors, cell.bg);
    if (cell.has(vt::flag::kInverse)) std::swap(fg, bg);
    // Straight alpha here; the painter's premultiplication gives c × 180 / 255.
    if (cell.has(vt::flag::kDim)) fg.a = 180;
    return {fg, bg};
}

Rgba underline_color(const TermColors& colors, vt::Color color, Rgba fg) {
    Rgba c = resolve(colors, color);
    c.a = fg.a;
    return c;
}
} // namespace tallowin::app
