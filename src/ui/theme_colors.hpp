#pragma once
// The theme colours the window's views paint with, read from the current theme
// each time a view paints. One adapter from the theme service so that the
// views do not depend on how the theme record is stored.

#include "term_colors.hpp"

#include <array>
#include <cstdint>

namespace tallowin::app {

struct ThemeColors {
    struct {
        Rgba bg_deep, bg_panel, bg_bar, bg_modal;
    } surfaces;
    struct {
        Rgba fg_bright, fg_muted, fg_ghost;
    } text;
    struct {
        Rgba neon, magenta, cyan, purple, amber, danger;
    } accents;
    struct {
        Rgba idle, active;
    } borders;
    TermColors terminal;
};

// The colours of the current theme.
[[nodiscard]] ThemeColors current_theme_colors();

} // namespace tallowin::app
