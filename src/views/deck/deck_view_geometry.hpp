#pragma once
// The deck view's arithmetic, apart from drawing: where the tiles and the
// tray strip go, the header buttons' places and texts, the tile titles, the
// tray chips' layout and the weight deltas of gutter and Ctrl drags.

#include "ui/display.hpp"
#include "deck/layout.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::app::deckview {

using deck::Rect;
using deck::TabId;

// The deck window's inner margins around the deck view's rectangle.
inline constexpr float kDeckMarginX = 14.0f;
inline constexpr float kDeckMarginY = 12.0f;
inline constexpr float kTrayStrip = 24.0f;     // the tray's height at the deck's bottom
inline constexpr float kTrayGap = 6.5f;        // between the tiles and the tray strip
inline constexpr float kMinHeaderWidth = 170.0f;
inline constexpr float kClickSlop = 6.0f;      // a Shift-drag released nearer than this only focuses
inline constexpr float kChipMin = 90.0f;
inline constexpr float kChipMax = 220.0f;
inline constexpr std::int64_t kBellShowMs = 450;

struct Areas {
    Rect tiles;
    std::optional<Rect> tray;  // only in grid mode with something in the tray
};
// Splits the deck view's rectangle between the tiles and the tray strip.
[[nodiscard]] Areas split_area(Rect area, bool tray_shown);

// The rectangle a tile's body is painted in: inset 10/14/10/10, at least 1×1.
[[nodiscard]] Rect body_rect(Rect placement);

enum class HeaderKind : std::uint8_t { Close, Zoom, Column, Minimize };
struct HeaderButton {
    HeaderKind kind = HeaderKind::Close;
    int position = 0;  // 0 is the rightmost
    Rect rect;
    std::string glyph;
    std::string tooltip;  // already in shown form
};

struct CloseInfo {
    bool daemon = false;
    bool exited = false;
    std::int64_t reopen_window_min = 5;
};
[[nodiscard]] std::string_view close_tooltip(const CloseInfo& info);

// Whether a tile shows its header buttons this frame.
[[nodiscard]] bool header_buttons_shown(bool focused, bool hovered, bool dragging, float width);
// The rectangle of the button at `position` (0 rightmost) of a tile.
[[nodiscard]] Rect header_button_rect(Rect placement, int position);
// The buttons right to left: × and □ always, ▯/▮ and – in grid mode only.
[[nodiscard]] std::vector<HeaderButton> header_buttons(Rect placement, bool zoomed, bool in_column,
                                                       const CloseInfo& close);

// "🔔 " for a bell under 450 ms old (or in the future), else "★ " after the
// idle time, else empty. A negative bell age means a bell in the future.
[[nodiscard]] std::string_view tile_mark(std::optional<std::int64_t> bell_age_ms, std::int64_t idle_seconds,
                                         std::int64_t idle_after_min);
// "// 3 ★ title" in the grid; the zoomed form carries the way back, in shown form.
[[nodiscard]] std::string tile_title(bool zoomed, std::size_t number, std::string_view mark,
                                     std::string_view display_title);

// --- the tray ---
struct TrayEntry {
    TabId tab = 0;
    std::string title;  // the display title
    bool bell = false;
};
struct TrayChip {
    TabId tab = 0;
    Rect rect;
    std::string label;
    bool bell = false;
    float label_x = 0.0f;
};
struct TrayLayout {
    float label_width = 0.0f;  // "// TRAY"
    float budget = 0.0f;
    std::vector<TrayChip> chips;
    std::optional<std::size_t> more;  // the "+N" count
    float more_x = 0.0f;
};
// Lays out the chips in `strip`; `measure` is the 11-point monospace width and
// `label_width` the laid-out width of "// TRAY". Entries with tab 0 stand for
// ids no tab has and are skipped.
[[nodiscard]] TrayLayout layout_tray(Rect strip, float label_width, const std::vector<TrayEntry>& entries,
                                     const ui::Measure& measure);
// The chip label "▴ title" cut to `room` with "…", or empty when nothing fits.
[[nodiscard]] std::string chip_label(std::string_view title, float room, const ui::Measure& measure);

// --- drags ---
// Whether a Shift-drag released at `drop` counts only as a click.
[[nodiscard]] bool release_only_focuses(std::optional<deck::Vec2> press, deck::Vec2 drop);
// The sum of weights each counted as at least 0.05.
[[nodiscard]] float weight_sum(const std::vector<float>& weights);
// `sum × movement / length`, or none when any of them makes it meaningless.
[[nodiscard]] std::optional<float> weight_delta(float sum, float movement, float length);
// The side columns' share T of a column gutter drag.
[[nodiscard]] float column_total(const deck::Deck& deck);

}  // namespace tallowin::app::deckview
