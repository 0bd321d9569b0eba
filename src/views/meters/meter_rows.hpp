#pragma once
// The detailed meter rows (MEMORY, CPU with its per-core bars, GPU) and the
// pieces they and the strip share: one-line coloured texts, the row header
// and the three-minute history chart with its hover read-out. Everything is
// rebuilt from the published state each frame it is shown.

#include "metrics/history.hpp"
#include "ui/fonts.hpp"
#include "ui/theme_colors.hpp"

#include <imgui.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallowin::metrics {
struct MeterState;
}

namespace tallowin::metrics_panel {

struct TextRun {
    std::string text;
    app::Rgba colour;
};
struct RowValue {
    std::string text;
    app::Rgba colour;
};

// Runs laid out on one row in one font, cut with "…" where they pass the width.
struct RichLine {
    std::vector<TextRun> runs;
    ImFont* font = nullptr;
    float size = 0;
    float width = 0; // as laid out
};
// An infinite width measures without cutting.
[[nodiscard]] RichLine rich_line(std::vector<TextRun> runs, float size, app::fonts::Family family, float width);
void draw_rich_line(ImDrawList* painter, float x, float y, const RichLine& line);

// "—" when not finite, else within 0..100 with no decimals and "%".
[[nodiscard]] std::string percent_label(float value);
// format_rate of the value, for byte-rate charts.
[[nodiscard]] std::string rate_label(float value);
// danger from 90, amber from 75, else (and for NaN) neon.
[[nodiscard]] app::Rgba load_colour(float percent, const app::ThemeColors& theme);

// What a row's header says: its label, value, details and the hover text.
struct RowHead {
    std::string label;
    std::optional<RowValue> value;
    std::vector<TextRun> details;
    std::string hover;
};
[[nodiscard]] RowHead memory_head(const metrics::MeterState& state, const app::ThemeColors& theme);
[[nodiscard]] RowHead cpu_head(const metrics::MeterState& state, const app::ThemeColors& theme);
[[nodiscard]] RowHead gpu_head(const metrics::MeterState& state, const app::ThemeColors& theme);

// Allocates the header line (two when the details do not fit beside the
// label and value) across the available width; true while hovered.
bool row_header(std::string_view label, const std::optional<RowValue>& value, const std::vector<TextRun>& details);
// One or two lines: the header's height for these texts in `width` points.
[[nodiscard]] float row_header_height(std::string_view label, const std::optional<RowValue>& value,
                                      const std::vector<TextRun>& details, float width);

using ValueText = std::string (*)(float);

struct ChartSpec {
    bool auto_scale = false;
    float floor = 0; // the least top of an automatic scale
    std::optional<std::chrono::steady_clock::time_point> clock_base;
    std::span<const metrics::HistoryPoint> a;
    std::optional<std::span<const metrics::HistoryPoint>> b;
    std::string name_a, name_b;
    ValueText format = percent_label;
    double now = 0;
    double window = 180;
    app::Rgba colour_a{}, colour_b{};
};

struct ChartBox {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
using Polyline = std::vector<ImVec2>;

// The chart's top of scale: 100, or the rounded-up largest value in view.
[[nodiscard]] float chart_top(const ChartSpec& spec);
// The series' lines in `plot`: split where samples are more than 20 s apart,
// entering at the left edge at the height for the window's start.
[[nodiscard]] std::vector<Polyline> chart_lines(std::span<const metrics::HistoryPoint> points, double now, double window,
                                                float top, const ChartBox& plot);
// `line` without the points that lie within `tolerance`, above or below, of
// the line drawn without them: a steady reading's run of points is drawn as
// one segment. The first and last points stay; x must grow along the line.
[[nodiscard]] Polyline straightened(const Polyline& line, float tolerance);
// The point in view closest to `t` (the earlier on a tie).
[[nodiscard]] std::optional<std::size_t> nearest_point(std::span<const metrics::HistoryPoint> points, double start,
                                                       double now, double t);
// "now", "12 s ago", "3 min ago", "1 h ago".
[[nodiscard]] std::string age_text(double age);

// Draws the chart into the box; true while hovered.
bool history_chart(const ChartBox& box, const ChartSpec& spec);

// The per-core strip's bar geometry for `cores` bars across `width`.
struct CoreBars {
    float gap = 0, bar = 0, pitch = 0;
};
[[nodiscard]] CoreBars core_bars(std::size_t cores, float width);
// The bar under the pointer.
[[nodiscard]] std::size_t core_under(float x, float left, const CoreBars& bars, std::size_t cores);

void memory_row(const metrics::MeterState& state);
void cpu_row(const metrics::MeterState& state);
void gpu_row(const metrics::MeterState& state);

} // namespace tallowin::metrics_panel
