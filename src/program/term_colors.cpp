/*
 * Copies a theme's terminal colours into plain Rgba values, one by one, so the result holds no
 * reference to the theme and outlives a change of it.
 */
#include "term_colors.hpp"

#include "theme.hpp"

namespace tallowin::app {
namespace {
Rgba rgba(const theme::Color& c) { return {c.r, c.g, c.b, c.a}; }
} // namespace

TermColors term_colors_of(const theme::Theme& t) {
    TermColors c;
    c.fg = rgba(t.terminal.fg);
    c.bg = rgba(t.terminal.bg);
    c.cursor = rgba(t.terminal.cursor);
    c.selection_bg = rgba(t.terminal.selection_bg);
    for (std::size_t i = 0; i < 16; ++i) c.palette[i] = rgba(t.terminal.palette[i]);
    return c;
}

TermColors current_term_colors() { return term_colors_of(*theme::current()); }

} // namespace tallowin::app
