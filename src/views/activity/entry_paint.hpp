#pragma once
// The colours of an activity entry, and one-line text fitting, shared by the
// stream's rows, the rail and the detail.

#include "agents/activity/entry.hpp"
#include "ui/theme_colors.hpp"

#include <string>
#include <string_view>

struct ImFont;

namespace tallowin::activity_view {

struct DotColour {
    app::Rgba color;
    bool halo = false;
    friend bool operator==(const DotColour&, const DotColour&) = default;
};

// The agent's colour by where it runs.
[[nodiscard]] app::Rgba source_colour(const activity::ActivitySource& source, const app::ThemeColors& theme);
// Danger with a halo for a failure; the source colour, faded while a result is awaited.
[[nodiscard]] DotColour dot_colour(const activity::ActivityEntry& entry, const app::ThemeColors& theme);
// The row text's colour by the entry's state and kind.
[[nodiscard]] app::Rgba text_colour(const activity::ActivityEntry& entry, const app::ThemeColors& theme);
// The row's text: "↪ " before a helper's.
[[nodiscard]] std::string row_text(const activity::ActivityEntry& entry);

// The colour as the toolkit packs it.
[[nodiscard]] unsigned packed(app::Rgba color);

// The text cut with "…" to `width` (at least 1 point) in the font at `size`.
[[nodiscard]] std::string fit_line(ImFont* font, float size, std::string_view text, float width);

} // namespace tallowin::activity_view
