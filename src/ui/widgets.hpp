#pragma once
// Shared painters: label buttons with a hint, fold toggles, the head-up frame,
// themed labels and the small cards and rows many views use.

#include "ui/theme_colors.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct ImDrawList;
struct ImFont;
struct ImVec2;

namespace tallowin::ui {

// The shown form of a text in the shortcut glyph notation ("⌘T" → "Ctrl+Shift+T").
[[nodiscard]] std::string shown(std::string_view text);

struct Response {
    bool clicked = false;  // primary click in this frame
    bool hovered = false;
};

// A label button holding label and hint (both in shown form); the hint shows
// while the pointer rests on it. Sizes in points, scaled by the UI scale.
enum class LabelAlign : unsigned char { Centre, Left };
Response shortcut_label(std::string_view label, std::string_view hint, float size,
                        std::optional<float> min_width = std::nullopt, bool enabled = true,
                        std::optional<float> min_height = std::nullopt, LabelAlign align = LabelAlign::Centre);

// "cancel" with the hint "esc" at 13 points; sets `cancel` when clicked.
void cancel_button(bool& cancel);

enum class Side : unsigned char { Left, Right };
// "«"/"»" with its hint; true when clicked.
bool fold_toggle(Side side, bool folded, std::string_view panel_name);

// The width of a text laid out on one line in a font at a size (pixels).
[[nodiscard]] float text_width(ImFont* font, float size, std::string_view text);
// The advance of "M" in the monospace font at a size, or 0.6 × size when the font reports 0.1 or less.
[[nodiscard]] float glyph_width(float size);
// The text shortened to a width with "…", measured in the font.
[[nodiscard]] std::string truncate_label_to_width(ImFont* font, float size, std::string_view text, float width);

// A text in a font at `px` pixels and a colour, wrapped at the window's edge when asked.
void colored_text(ImFont* font, float px, app::Rgba color, std::string_view text, bool wrap);
// A text in the current font and a colour.
void colored(app::Rgba color, std::string_view text);
void card_text(std::string_view text, app::Rgba color);
void muted_label(std::string_view text);
void small_muted_label(std::string_view text);
// The same in another colour.
void small_label(app::Rgba color, std::string_view text);
void section_heading(std::string_view title, std::optional<std::string_view> note = std::nullopt);
void bullet_line(std::string_view text, app::Rgba color);
void divider();
void settings_heading(std::string_view text);
void settings_row(std::string_view text);
void settings_note(std::string_view text);
// Brings the item just drawn into view when `index` became the list's
// selection since the last frame and the item is out of sight: the keys move
// the view, and a list the wheel scrolled stays where the wheel put it.
// Called at the list's level of the ID stack.
void follow_selection(std::size_t index, float ratio = 0.5f);
// An onboarding choice: "○"/"◉", title, " — ", description.
Response choice_row(bool chosen, std::string_view title, std::string_view description);
void two_line_label(std::string_view text, app::Rgba color);
// A text in a colour at a size in points (times the UI scale), wrapped at
// `wrap_width` pixels from where it starts, or on one line when that is 0.
void text_label(app::Rgba color, std::string_view text, float size, float wrap_width = 0);
// An amber note in a frame (bg_panel fill, amber border), `width` pixels
// wide at most (0: the width left), its text wrapped inside.
void themed_label(std::string_view text, float width = 0);

// A 9-point rounded square at `centre`, on an 18-point halo of the colour at 22 % when `halo`.
void status_dot(ImDrawList* painter, ImVec2 centre, app::Rgba color, bool halo);

// Colour helpers: each channel (alpha included) scaled, or moved toward white.
[[nodiscard]] app::Rgba dimmed(app::Rgba c, float factor);
[[nodiscard]] app::Rgba lightened(app::Rgba c, float toward_white);
[[nodiscard]] app::Rgba with_alpha(app::Rgba c, std::uint8_t alpha);

} // namespace tallowin::ui

namespace tallowin::hud {
// The head-up-display frame: cut corners, corner brackets, ticks and a title.
void panel_frame(float left, float top, float right, float bottom, app::Rgba outline, app::Rgba bracket,
                 app::Rgba title_color, bool highlighted, std::string_view title);
} // namespace tallowin::hud
