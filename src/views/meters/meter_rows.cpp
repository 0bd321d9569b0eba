/*
 * Turns a MeterState into the memory, CPU and GPU rows of the meters panel. Each row function asks
 * its *_head function for the texts and colours, draws them through row_header and, when there is
 * a reading, adds a chart of its history; the CPU row also gets a strip of per-core bars. A chart
 * passes from scale to polylines, then to thinned polylines and last to triangles in the window's
 * draw list. Histories are read as oldest first, with times in seconds. Nothing is kept between
 * frames, and ImGui's cursor carries the layout from one row to the next.
 */
#include "views/meters/meter_rows.hpp"

#include "metrics/meter_state.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "views/meters/meters_strip.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace tallowin::metrics_panel {

namespace fonts = app::fonts;
namespace style = app::style;
using fonts::Family;
using metrics::HistoryPoint;

namespace {

// Passed to rich_line as the width when a text must be measured or drawn uncut.
constexpr float kInfinite = std::numeric_limits<float>::infinity();
// Samples further apart than this are not joined, so a pause in sampling shows as a break in the
// line.
constexpr double kGapSeconds = 20;
constexpr const char* kEllipsis = "…";

ImU32 packed(app::Rgba c) { return style::to_imgui(c); }

// False for UTF-8 continuation bytes, which have the form 10xxxxxx. In "é", bytes C3 A9, the first
// starts a character and the second does not, so a cut never falls between them.
bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Zero, negative, infinite and NaN values all become the fallback, which makes the result fit to
// divide by.
float sane(float v, float fallback) { return std::isfinite(v) && v > 0 ? v : fallback; }
double sane(double v, double fallback) { return std::isfinite(v) && v > 0 ? v : fallback; }

// Moves the cursor down by `points` beyond the layout's own spacing.
void space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

// The row's chart box under the cursor, across the available width; the cursor moves past it.
ChartBox next_box(float height) {
    // Read before Dummy moves the cursor on. That Dummy is then ImGui's last item, which cpu_row
    // relies on for its hover test.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy({w, height});
    return {at.x, at.y, at.x + w, at.y + height};
}

// The newest load colours the whole line, so the chart changes colour at the same limits as the
// number in its header.
void chart_row(std::span<const HistoryPoint> history, float load, const metrics::MeterState& state) {
    const app::ThemeColors theme = app::current_theme_colors();
    space(2);
    const ChartBox box = next_box(22 * style::ui_scale());
    history_chart(box, {.clock_base = state.clock_base,
                        .a = history,
                        .format = percent_label,
                        .now = state.now,
                        .colour_a = load_colour(load, theme),
                        .colour_b = theme.accents.magenta});
}

// Draws the header and shows its tooltip on hover. The text goes through "%s" because it may hold
// percent signs, as the GPU's does.
void header_of(const RowHead& head) {
    if (row_header(head.label, head.value, head.details) && !head.hover.empty())
        ImGui::SetTooltip("%s", head.hover.c_str());
}

// How far from a chart's line a point it leaves out may lie, in points.
constexpr float kStraightEnough = 0.05f;

// Fills the area under a line with a vertical fade, writing the triangles straight into the draw
// list. The line needs at least two points, which history_chart checks before calling.
void fill_below(ImDrawList* dl, const Polyline& line, float bottom, app::Rgba colour) {
    const ImU32 top = packed(ui::dimmed(colour, 0.22f));
    const ImU32 low = packed(ui::dimmed(ui::dimmed(colour, 0.22f), 0.25f));
    const int n = static_cast<int>(line.size());
    // The draw list samples its texture for every triangle; the white pixel leaves the vertex
    // colours as they are.
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    // The reserved counts must equal what is written below. Four points make three strips: 18
    // indices and 8 vertices.
    dl->PrimReserve((n - 1) * 6, n * 2);
    // Read after PrimReserve, which may restart the vertex numbering, and before PrimWriteVtx,
    // which advances it.
    const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    // Vertices go in pairs, so point i has its line vertex at base + 2i and its bottom vertex
    // right after.
    for (const ImVec2& p : line) {
        dl->PrimWriteVtx(p, uv, top);
        dl->PrimWriteVtx({p.x, bottom}, uv, low);
    }
    // Each strip between neighbouring points is two triangles. With base 0 and i = 1, v is 2 and
    // they are (2, 3, 4) and (3, 5, 4).
    for (int i = 0; i + 1 < n; ++i) {
        const auto v = static_cast<ImDrawIdx>(base + 2 * i);
        dl->PrimWriteIdx(v);
        dl->PrimWriteIdx(static_cast<ImDrawIdx>(v + 1));
        dl->PrimWriteIdx(static_cast<ImDrawIdx>(v + 2));
        dl->PrimWriteIdx(static_cast<ImDrawIdx>(v + 1));
        dl->PrimWriteIdx(static_cast<ImDrawIdx>(v + 3));
        dl->PrimWriteIdx(static_cast<ImDrawIdx>(v + 2));
    }
}

void stroke(ImDrawList* dl, const std::vector<Polyline>& lines, app::Rgba colour) {
    for (const Polyline& line : lines) {
        // A polyline of one point draws nothing, so a lone sample becomes a dot.
        if (line.size() == 1)
            dl->AddCircleFilled(line[0], 1.25f, packed(colour));
        else
            dl->AddPolyline(line.data(), static_cast<int>(line.size()), packed(colour), ImDrawFlags_None, 1.25f);
    }
}

float newest_or(std::span<const HistoryPoint> history, float fallback) {
    return history.empty() ? fallback : history.back().value;
}

} // namespace

// Measures the runs and, if they are wider than `width`, cuts them at a character boundary and
// adds an ellipsis. A non-finite width means no limit, and a finite one counts as at least 1.
RichLine rich_line(std::vector<TextRun> runs, float size, Family family, float width) {
    RichLine line{.runs = {}, .font = fonts::get(family, size), .size = size, .width = 0};
    const auto measure = [&](std::string_view text) { return ui::text_width(line.font, size, text); };
    float total = 0;
    for (const TextRun& r : runs) total += measure(r.text);
    const float wrap = std::max(width, 1.0f);
    if (!std::isfinite(width) || total <= wrap) {
        line.runs = std::move(runs);
        line.width = total;
        return line;
    }
    // Cut after the last character that leaves room for the ellipsis; it is shown even when nothing else fits.
    const float ellipsis = measure(kEllipsis);
    // `used` is the width kept so far without the ellipsis. With a limit of 50, characters 7 wide
    // and an ellipsis 6 wide, six characters stay: 42 + 6 = 48, while a seventh would make 55.
    float used = 0;
    bool full = false;
    for (TextRun& r : runs) {
        std::size_t keep = 0;
        while (!full && keep < r.text.size()) {
            // Steps over a whole UTF-8 character, so `keep` rests on a boundary at every turn.
            std::size_t end = keep + 1;
            while (end < r.text.size() && !starts_char(r.text[end])) ++end;
            const float w = measure(std::string_view(r.text).substr(keep, end - keep));
            if (used + w + ellipsis > wrap) {
                full = true;
                break;
            }
            used += w;
            keep = end;
        }
        // The run where the cut falls is kept even with no text left, so the ellipsis takes that
        // run's colour and not the one before it.
        if (keep > 0 || full) {
            r.text.resize(keep);
            line.runs.push_back(std::move(r));
        }
        if (full) break;
    }
    // back() below needs at least one run.
    if (line.runs.empty()) line.runs.push_back({"", runs.empty() ? app::Rgba{} : runs.front().colour});
    line.runs.back().text += kEllipsis;
    // Can exceed the limit when not even the ellipsis fits, since it is added regardless.
    line.width = used + ellipsis;
    return line;
}

// `x` and `y` are the top left corner of the text. `x` is a copy that moves right by each run's
// width, so the runs join without a gap.
void draw_rich_line(ImDrawList* dl, float x, float y, const RichLine& line) {
    for (const TextRun& r : line.runs) {
        if (r.text.empty()) continue;
        dl->AddText(line.font, line.size, {x, y}, packed(r.colour), r.text.data(), r.text.data() + r.text.size());
        x += ui::text_width(line.font, line.size, r.text);
    }
}

// A value that is not finite gets the dash, tested first because clamping would let NaN through.
// 130 reads "100%" and -5 reads "0%".
std::string percent_label(float value) {
    if (!std::isfinite(value)) return "—";
    return fmt::format("{:.0f}%", std::clamp(value, 0.0f, 100.0f));
}

std::string rate_label(float value) { return format_rate(static_cast<double>(value)); }

// The limits belong to the higher band: 75 is amber, 89.9 still amber and 90 is danger. NaN fails
// both comparisons and comes out neon.
app::Rgba load_colour(float v, const app::ThemeColors& theme) {
    if (v >= 90) return theme.accents.danger;
    if (v >= 75) return theme.accents.amber;
    return theme.accents.neon;
}

// Without a reading the head keeps its dash and has no details. With a reading but an empty
// history the load counts as 0.
RowHead memory_head(const metrics::MeterState& state, const app::ThemeColors& theme) {
    RowHead head{.label = "MEMORY", .value = RowValue{"—", theme.text.fg_ghost}, .details = {}, .hover = {}};
    if (!state.memory) return head;
    const metrics::MemoryView& m = *state.memory;
    const float x = newest_or(m.history, 0);
    std::string details = format_used_of(m.used, m.total, true);
    // Swap is mentioned only when some is in use.
    if (m.swap_used != 0) {
        details += " · swap ";
        details += format_bytes(static_cast<double>(m.swap_used), 1024);
    }
    head.details.push_back({std::move(details), theme.text.fg_ghost});
    head.value = RowValue{percent_label(x), load_colour(x, theme)};
    return head;
}

// The percentage and the load average come from separate readings, so either can be present
// without the other.
RowHead cpu_head(const metrics::MeterState& state, const app::ThemeColors& theme) {
    RowHead head{.label = "CPU", .value = RowValue{"—", theme.text.fg_ghost}, .details = {}, .hover = {}};
    const std::size_t n = state.cpu ? state.cpu->cores.size() : 0;
    if (state.cpu && !state.cpu->history.empty()) {
        const float t = state.cpu->history.back().value;
        head.value = RowValue{percent_label(t), load_colour(t, theme)};
    }
    if (const auto& load = state.load_average) {
        head.details.push_back({fmt::format("load {:.2f} {:.2f} {:.2f}", std::max((*load)[0], 0.0f),
                                            std::max((*load)[1], 0.0f), std::max((*load)[2], 0.0f)),
                                theme.text.fg_ghost});
        // The tooltip comes with the load average; without one the core count goes into the
        // details instead.
        head.hover = fmt::format("{} cores. Load is how many tasks were running or waiting for a core, on average "
                                 "over the last 1, 5 and 15 minutes.",
                                 n);
    } else if (n != 0) {
        head.details.push_back({fmt::format("{} cores", n), theme.text.fg_ghost});
    }
    return head;
}

// An unreadable GPU shows its message beside the dash, and a state that is neither unreadable nor
// busiest shows the dash alone.
RowHead gpu_head(const metrics::MeterState& state, const app::ThemeColors& theme) {
    RowHead head{.label = "GPU", .value = RowValue{"—", theme.text.fg_ghost}, .details = {}, .hover = {}};
    if (const auto* unreadable = std::get_if<metrics::GpuUnreadable>(&state.gpu)) {
        head.details.push_back({unreadable->message, theme.text.fg_ghost});
        return head;
    }
    const auto* busiest = std::get_if<metrics::GpuBusiest>(&state.gpu);
    if (!busiest) return head;
    const metrics::GpuAdapter& a = busiest->adapter;
    // The adapter's own utilisation stands in until the history has its first sample. gpu_row uses
    // the same rule, so number and chart agree in colour.
    const float u = newest_or(busiest->history, a.utilisation);
    head.value = RowValue{percent_label(u), load_colour(u, theme)};
    // The parts are joined only where something precedes them: without a name and with two further
    // adapters the text starts at "+2 more", with no leading blank.
    std::string details = a.name.value_or("");
    if (busiest->others != 0) {
        if (!details.empty()) details += ' ';
        details += fmt::format("+{} more", busiest->others);
    }
    if (a.memory_used) {
        if (!details.empty()) details += " · ";
        details += a.memory_total ? format_used_of(*a.memory_used, *a.memory_total, true) + " memory"
                                  : format_bytes(static_cast<double>(*a.memory_used), 1024) + " in use";
    }
    if (!details.empty()) head.details.push_back({std::move(details), theme.text.fg_ghost});
    // Adds a share to the tooltip if it was measured: 40 and 12 give "drawing 40% · tiling 12%".
    // With neither the tooltip stays empty and header_of shows none.
    const auto engine = [&](const char* name, const std::optional<float>& share) {
        if (!share) return;
        if (!head.hover.empty()) head.hover += " · ";
        head.hover += fmt::format("{} {}", name, percent_label(*share));
    };
    engine("drawing", a.drawing);
    engine("tiling", a.tiling);
    return head;
}

namespace {

// The uncut measurements of a header and the decision drawn from them.
struct HeaderLayout {
    RichLine value, label, details;
    float gap = 0;
    bool two_lines = false;
};

// row_header_height and row_header both decide through this function, so the height foretold and
// the height drawn agree for the same width.
HeaderLayout measure_header(std::string_view label, const std::optional<RowValue>& value,
                            const std::vector<TextRun>& details, float width) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float s = style::ui_scale();
    HeaderLayout h;
    if (value) h.value = rich_line({{value->text, value->colour}}, 12 * s, Family::Monospace, kInfinite);
    h.label = rich_line({{std::string(label), theme.text.fg_muted}}, 10 * s, Family::Monospace, kInfinite);
    if (!details.empty()) h.details = rich_line(details, 10 * s, Family::Monospace, kInfinite);
    h.gap = 8 * s;
    // Details move to a second line when everything side by side would not fit. Widths of 30, 40
    // and 100 with two gaps of 8 need 186: a row 186 wide stays on one line and 185 takes two.
    // Without details it is one line at any width.
    h.two_lines = !details.empty() &&
                  width < h.value.width + h.label.width + h.gap + h.details.width + h.gap;
    return h;
}

} // namespace

// Tells the height without drawing. The 29 and 16 points appear again in row_header and must
// change together with these.
float row_header_height(std::string_view label, const std::optional<RowValue>& value,
                        const std::vector<TextRun>& details, float width) {
    const float s = style::ui_scale();
    return measure_header(label, value, details, width).two_lines ? 29 * s : 16 * s;
}

bool row_header(std::string_view label, const std::optional<RowValue>& value, const std::vector<TextRun>& details) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float s = style::ui_scale();
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const HeaderLayout h = measure_header(label, value, details, w);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The Dummy makes the header one item for layout and hover. What follows goes to the draw list
    // and submits no items, so `hovered` covers the whole header.
    ImGui::Dummy({w, (h.two_lines ? 29 : 16) * s});
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float left = at.x, right = at.x + w, centre = at.y + 8 * s;
    float limit = right;
    // The value is placed first, against the right edge, because the label may use only what it
    // leaves.
    if (value) {
        const RichLine v = rich_line({{value->text, value->colour}}, 12 * s, Family::Monospace, w);
        draw_rich_line(dl, right - v.width, centre - 6 * s, v);
        // Uses the uncut width, so in a narrow row `limit` can fall left of `left`; the std::max
        // below then gives the label a width of zero, which rich_line raises to 1.
        limit = right - h.value.width - h.gap;
    }
    const RichLine l =
        rich_line({{std::string(label), theme.text.fg_muted}}, 10 * s, Family::Monospace, std::max(limit - left, 0.0f));
    draw_rich_line(dl, left, centre - 5 * s, l);
    if (details.empty()) return hovered;
    if (!h.two_lines) {
        // Room between label and value. In a row 200 wide with a value of 30, a label of 40 and
        // gaps of 8, `limit` is 162 from the left and 162 - 40 - 8 = 114 remain. At 4 pixels or
        // less the details are dropped.
        const float room = std::max(limit - (left + h.label.width) - h.gap, 0.0f);
        if (room > 4)
            draw_rich_line(dl, left + h.label.width + h.gap, centre - 5 * s,
                           rich_line(details, 10 * s, Family::Monospace, room));
    } else if (w > 4) {
        // The second line is centred 22 points down and has the whole width, since the value
        // stands on the first line.
        draw_rich_line(dl, left, at.y + 22 * s - 5 * s, rich_line(details, 10 * s, Family::Monospace, w));
    }
    return hovered;
}

// The value at the chart's upper edge: 100 unless the chart scales itself, else the largest value
// in the window or the floor, whichever is greater, rounded up to 1, 2 or 5 times a power of ten.
float chart_top(const ChartSpec& spec) {
    if (!spec.auto_scale) return 100;
    const double start = spec.now - spec.window;
    double top = 0;
    const auto take = [&](std::span<const HistoryPoint> points) {
        for (const HistoryPoint& p : points)
            if (std::isfinite(p.value) && p.time >= start) top = std::max(top, static_cast<double>(p.value));
    };
    take(spec.a);
    if (spec.b) take(*spec.b);
    top = std::max(top, static_cast<double>(spec.floor));
    if (!std::isfinite(top) || top <= 0) return 1.0f;
    // For 137 the power is 100: 1 × 100 is too small, so the top is 200. The factor just below 1
    // lets a maximum that exceeds a step by mere rounding keep that step.
    const double q = std::pow(10.0, std::floor(std::log10(top)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * q >= top * 0.999999) return static_cast<float>(m * q);
    return static_cast<float>(10 * q);
}

// Turns samples into polylines inside `plot`, starting a new one after each gap. Samples must be
// ordered by time, since each is compared with the one before.
std::vector<Polyline> chart_lines(std::span<const HistoryPoint> points, double now, double window, float top,
                                  const ChartBox& plot) {
    top = sane(top, 1.0f);
    window = sane(window, 1.0);
    const double start = now - window;
    const float width = plot.x1 - plot.x0, height = plot.y1 - plot.y0;
    const double per_second = 1.0 / window, per_unit = 1.0 / top;
    const auto x_of = [&](double t) {
        return plot.x0 + static_cast<float>(std::clamp((t - start) * per_second, 0.0, 1.0)) * width;
    };
    // Screen y grows downward, so values are taken off the bottom edge. A value above `top` lies
    // on the upper edge instead of leaving the plot.
    const auto y_of = [&](double v) {
        return plot.y1 - static_cast<float>(std::clamp(v * per_unit, 0.0, 1.0)) * height;
    };
    std::vector<Polyline> lines;
    Polyline current;
    current.reserve(points.size());
    const HistoryPoint* previous = nullptr;
    for (const HistoryPoint& p : points) {
        // A skipped sample does not become `previous`, so its neighbours are still joined across
        // it if they are close enough in time.
        if (!std::isfinite(p.time) || !std::isfinite(p.value) || p.time > now) continue;
        const bool joined = previous && p.time - previous->time <= kGapSeconds;
        // std::exchange hands over the finished line and leaves `current` empty for the next one.
        if (previous && !joined && !current.empty()) lines.push_back(std::exchange(current, {}));
        if (p.time >= start) {
            if (current.empty() && joined && previous->time < start) {
                // Lets the line enter at the left edge instead of at its first visible sample.
                // With start 100, a sample of 20 at 95 and one of 40 at 105, f is 0.5 and the line
                // enters at 30.
                const double f = (start - previous->time) / (p.time - previous->time);
                current.push_back({plot.x0, y_of(previous->value + (p.value - previous->value) * f)});
            }
            current.push_back({x_of(p.time), y_of(p.value)});
        }
        // Updated for samples before the window as well, because the one just outside is needed
        // for that entry point.
        previous = &p;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// Drops points that lie on a straight line to within `tolerance`, measured vertically. The first
// and last points always stay, so the line keeps its extent.
Polyline straightened(const Polyline& line, float tolerance) {
    if (line.size() <= 2) return line;
    Polyline out{line.front()};
    // The slopes from the last point kept that pass within the tolerance,
    // above or below, of every point since: a next point in that range leaves
    // the points between out.
    ImVec2 anchor = line.front();
    float low = -std::numeric_limits<float>::infinity(), high = std::numeric_limits<float>::infinity();
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        const ImVec2 p = line[i], next = line[i + 1];
        const float dx = p.x - anchor.x, next_dx = next.x - anchor.x;
        if (dx > 0) {
            // From an anchor at (0, 0) with tolerance 0.05, a point (1, 0.02) allows slopes from
            // -0.03 to 0.07. If the next point is (2, 0) its slope is 0, and the point between
            // goes.
            low = std::max(low, (p.y - anchor.y - tolerance) / dx);
            high = std::min(high, (p.y - anchor.y + tolerance) / dx);
        }
        // A point straight above or below the anchor has no slope and is kept, as is one whose
        // successor does not lie further right.
        const bool straight = dx > 0 && next_dx > dx && low <= high && [&] {
            const float slope = (next.y - anchor.y) / next_dx;
            return slope >= low && slope <= high;
        }();
        if (!straight) {
            out.push_back(p);
            anchor = p;
            // The limits are slopes from the old anchor and mean nothing from the new one.
            low = -std::numeric_limits<float>::infinity(), high = std::numeric_limits<float>::infinity();
        }
    }
    out.push_back(line.back());
    return out;
}

// Index of the finite sample within start..now that is closest to `t`, or nothing when there is
// none. On a tie the earlier index wins: for 10 between 8 and 12 it is the one at 8.
std::optional<std::size_t> nearest_point(std::span<const HistoryPoint> points, double start, double now, double t) {
    std::optional<std::size_t> best;
    double distance = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const HistoryPoint& p = points[i];
        if (!std::isfinite(p.value) || !(p.time >= start && p.time <= now)) continue;
        const double d = std::abs(p.time - t);
        if (!best || d < distance) {
            best = i;
            distance = d;
        }
    }
    return best;
}

// Ages below 1, negative ones included, read "now". Seconds are rounded before the unit is chosen,
// so 59.6 reads "1 min ago", while minutes and hours are cut down: 3599 reads "59 min ago".
std::string age_text(double age) {
    if (!std::isfinite(age) || age < 1) return "now";
    const long long s = std::llround(age);
    if (s < 60) return fmt::format("{} s ago", s);
    if (s < 3600) return fmt::format("{} min ago", s / 60);
    return fmt::format("{} h ago", s / 3600);
}

// Draws the chart and, under the mouse, a guide line with a tooltip. The result tells whether the
// mouse is over the box, on the early exits too.
bool history_chart(const ChartBox& box, const ChartSpec& spec) {
    const app::ThemeColors theme = app::current_theme_colors();
    const ImVec2 p0{box.x0, box.y0}, p1{box.x1, box.y1};
    // The flag keeps the hover alive while another item is held, and `false` tests the full box
    // without clipping it to the visible part.
    const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                         ImGui::IsMouseHoveringRect(p0, p1, false);
    const float width = box.x1 - box.x0, height = box.y1 - box.y0;
    // Scrolled out of its window's view, a chart's triangles would only be
    // hashed, compared and culled each sample.
    if (!(width >= 4 && height >= 4) || !ImGui::IsRectVisible(p0, p1)) return hovered;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1, packed(ui::dimmed(theme.surfaces.bg_deep, 0.6f)), 2);
    dl->AddLine({box.x0, box.y1 - 0.5f}, {box.x1, box.y1 - 0.5f}, packed(ui::dimmed(theme.borders.idle, 0.6f)), 1);
    // One scale for both series, so their heights can be compared.
    const float top = chart_top(spec);
    // One pixel less above and below, which keeps strokes at zero and at the top within the box.
    const ChartBox plot{box.x0, box.y0 + 1, box.x1, box.y1 - 1};
    // Each sample moves every point of a chart, and each point costs the
    // renderer its triangles: points a steady reading puts on a straight line
    // go, closer to it than the eye can tell.
    const auto lines_of = [&](std::span<const metrics::HistoryPoint> points) {
        std::vector<Polyline> lines = chart_lines(points, spec.now, spec.window, top, plot);
        for (Polyline& line : lines) line = straightened(line, kStraightEnough);
        return lines;
    };
    const std::vector<Polyline> a = lines_of(spec.a);
    for (const Polyline& line : a)
        if (line.size() >= 2) fill_below(dl, line, plot.y1, spec.colour_a);
    stroke(dl, a, spec.colour_a);
    if (spec.b) stroke(dl, lines_of(*spec.b), spec.colour_b);
    const float s = style::ui_scale();
    if (spec.auto_scale)
        draw_rich_line(dl, box.x0 + 3, box.y0 + 1,
                       rich_line({{spec.format(top), theme.text.fg_ghost}}, 8.5f * s, Family::Monospace, kInfinite));
    if (!hovered || !ImGui::IsMousePosValid()) return hovered;
    // The same fallback chart_lines applies, so the mouse position and the drawn samples share one
    // time axis.
    const double window = sane(spec.window, 1.0);
    const double start = spec.now - window;
    // In a chart 200 wide over 60 seconds, a mouse 50 pixels in points at start + 15.
    const double t = start + std::clamp((ImGui::GetIO().MousePos.x - box.x0) / width, 0.0f, 1.0f) * window;
    const auto pick_a = nearest_point(spec.a, start, spec.now, t);
    const auto pick_b = spec.b ? nearest_point(*spec.b, start, spec.now, t) : std::nullopt;
    if (!pick_a && !pick_b) return hovered;
    // The guide stands on the sample found, not under the mouse. With two series it follows the
    // first, and the age in the tooltip refers to that one too.
    const double guide = pick_a ? spec.a[*pick_a].time : (*spec.b)[*pick_b].time;
    const float gx = box.x0 + width * static_cast<float>(std::clamp((guide - start) / window, 0.0, 1.0));
    dl->AddLine({gx, box.y0}, {gx, box.y1}, packed(theme.text.fg_ghost), 1);
    std::string text;
    if (pick_a && pick_b)
        text = fmt::format("{} {} · {} {}", spec.name_a, spec.format(spec.a[*pick_a].value), spec.name_b,
                           spec.format((*spec.b)[*pick_b].value));
    else
        text = spec.format(pick_a ? spec.a[*pick_a].value : (*spec.b)[*pick_b].value);
    double reference = spec.now;
    // Sample times count seconds from `clock_base`, so the steady clock gives an age that goes on
    // growing between samples. Without a base the age is measured from `spec.now`.
    if (spec.clock_base)
        reference = std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - *spec.clock_base).count());
    text += " · ";
    text += age_text(reference - guide);
    ImGui::SetTooltip("%s", text.c_str());
    return hovered;
}

// Eight cores in 200 pixels get a gap of 1, bars of 24.125 and a pitch of 25.125. A hundred cores
// have 2 pixels each, too few for a gap. Bars never go below 0.5, so with very many cores they run
// past the width.
CoreBars core_bars(std::size_t cores, float width) {
    if (cores == 0) return {};
    const float n = static_cast<float>(cores);
    const float gap = width / n >= 4 ? 1.0f : 0.0f;
    const float bar = std::max((width - (n - 1) * gap) / n, 0.5f);
    return {gap, bar, bar + gap};
}

// A gap belongs to the core on its left, and positions beyond either end go to the first or last
// core. With a pitch of 25.125, 60 pixels in is index 2. For zero cores the answer is 0 as well,
// so the caller checks the count before indexing.
std::size_t core_under(float x, float left, const CoreBars& bars, std::size_t cores) {
    if (cores == 0 || !(bars.pitch > 0)) return 0;
    const float i = std::floor((x - left) / bars.pitch);
    // Catches NaN and negative values before the cast to an unsigned type, for which they have no
    // valid result.
    if (!(i > 0)) return 0;
    return std::min(static_cast<std::size_t>(i), cores - 1);
}

// The header is drawn even without a reading and then shows the dash; the chart needs one.
void memory_row(const metrics::MeterState& state) {
    const app::ThemeColors theme = app::current_theme_colors();
    header_of(memory_head(state, theme));
    if (!state.memory) return;
    const auto& history = state.memory->history;
    chart_row(history, newest_or(history, 0), state);
}

void cpu_row(const metrics::MeterState& state) {
    const app::ThemeColors theme = app::current_theme_colors();
    header_of(cpu_head(state, theme));
    if (!state.cpu) return;
    const metrics::CpuView& cpu = *state.cpu;
    chart_row(cpu.history, newest_or(cpu.history, 0), state);
    const std::size_t n = cpu.cores.size();
    if (n == 0) return;
    space(3);
    const ChartBox box = next_box(12 * style::ui_scale());
    // Refers to the Dummy inside next_box, so it must be asked before any other item is submitted.
    const bool hovered = ImGui::IsItemHovered();
    const CoreBars bars = core_bars(n, box.x1 - box.x0);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Cuts off bars that core_bars made wider in total than the box.
    dl->PushClipRect({box.x0, box.y0}, {box.x1, box.y1}, true);
    const float height = box.y1 - box.y0;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = box.x0 + static_cast<float>(i) * bars.pitch;
        dl->AddRectFilled({x, box.y0}, {x + bars.bar, box.y1}, packed(theme.surfaces.bg_deep));
        // Bars grow from the bottom: in a strip 12 high a core at 50 fills 6. At zero or NaN the
        // test below fails and the dark background remains.
        const float h = std::clamp(cpu.cores[i], 0.0f, 100.0f) * height / 100;
        if (h > 0) dl->AddRectFilled({x, box.y1 - h}, {x + bars.bar, box.y1}, packed(load_colour(cpu.cores[i], theme)));
    }
    dl->PopClipRect();
    if (hovered && ImGui::IsMousePosValid()) {
        // Uses the same `bars` as the drawing, so the core named is the one under the mouse.
        // Numbers shown start at 1.
        const std::size_t i = core_under(ImGui::GetIO().MousePos.x, box.x0, bars, n);
        ImGui::SetTooltip("core %zu · %s", i + 1, percent_label(cpu.cores[i]).c_str());
    }
}

void gpu_row(const metrics::MeterState& state) {
    const app::ThemeColors theme = app::current_theme_colors();
    header_of(gpu_head(state, theme));
    const auto* busiest = std::get_if<metrics::GpuBusiest>(&state.gpu);
    if (!busiest) return;
    // Reached only with a busiest adapter; in the other states the row is its header alone.
    chart_row(busiest->history, newest_or(busiest->history, busiest->adapter.utilisation), state);
}

} // namespace tallowin::metrics_panel
