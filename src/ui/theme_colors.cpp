/*
 * Copies the current theme's colours into a plain ThemeColors value. The theme is fetched once and
 * held by shared pointer, so one result never mixes two themes.
 */
#include "ui/theme_colors.hpp"

#include "theme.hpp"

namespace tallowin::app {
namespace {
Rgba rgba(const theme::Color& c) { return {c.r, c.g, c.b, c.a}; }
} // namespace

ThemeColors current_theme_colors() {
    const std::shared_ptr<const theme::Theme> t = theme::current();
    ThemeColors c;
    // Filled by position: the order must match the struct's fields, and since they share one type
    // a swap would still compile.
    c.surfaces = {rgba(t->surfaces.bg_deep), rgba(t->surfaces.bg_panel), rgba(t->surfaces.bg_bar),
                  rgba(t->surfaces.bg_modal)};
    c.text = {rgba(t->text.fg_bright), rgba(t->text.fg_muted), rgba(t->text.fg_ghost)};
    c.accents = {rgba(t->accents.neon),   rgba(t->accents.magenta), rgba(t->accents.cyan),
                 rgba(t->accents.purple), rgba(t->accents.amber),   rgba(t->accents.danger)};
    c.borders = {rgba(t->borders.idle), rgba(t->borders.active)};
    c.terminal = term_colors_of(*t);
    return c;
}

} // namespace tallowin::app
