/*
 * Turns a meter snapshot into the full strip of sections, drives, rates and the app's own cost,
 * and formats the figures in it. The strip_input overload taking a shared pointer copies plain
 * values through the reference overload, then attaches callbacks that draw rows and charts from
 * the snapshot itself. meters_strip_ui reads only that input: it draws headers and drive bars
 * directly and calls back for the rest, so an input without callbacks still gives a strip, just
 * without those parts. Byte figures get their unit from in_unit.
 */
#include "views/meters/meters_strip.hpp"

#include "metrics/meter_state.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"
#include "views/meters/meter_rows.hpp"
#include "views/meters/meter_tiles.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace tallowin::metrics_panel {

namespace fonts = app::fonts;
namespace style = app::style;
using fonts::Family;

namespace {

// Steps of 1000 are the SI units, steps of 1024 the binary ones: a figure says which it is.
constexpr std::array<const char*, 6> kUnits{"B", "KB", "MB", "GB", "TB", "PB"};
constexpr std::array<const char*, 6> kBinaryUnits{"B", "KiB", "MiB", "GiB", "TiB", "PiB"};

// A base of exactly 1024 selects the binary names and any other base the decimal ones; unit must
// be at most 5.
const char* unit_name(std::size_t unit, double base) { return (base == 1024 ? kBinaryUnits : kUnits)[unit]; }

// Histories run oldest to newest, so the last point is the current one; an empty history gives no
// value rather than 0.
std::optional<double> newest(const std::vector<metrics::HistoryPoint>& h) {
    if (h.empty()) return std::nullopt;
    return h.back().value;
}

// The unit index and the value in it, as format_bytes chooses them.
std::pair<std::size_t, double> in_unit(double v, double base) {
    std::size_t unit = 0;
    // Stops at the last unit, so larger values stay above the base there. 1536 with base 1024
    // gives unit 1 and 1.5.
    while (v >= base && unit < 5) {
        v /= base;
        ++unit;
    }
    return {unit, v};
}

ImU32 col(app::Rgba c) { return style::to_imgui(c); }

} // namespace

// Fills in the data only and leaves the callbacks unset. A source missing from the state stays
// unset here too, which later decides whether its section is drawn.
MetersStripInput strip_input(const metrics::MeterState& state) {
    MetersStripInput in;
    in.samples = state.samples;
    if (state.disk) in.disk = MetersStripInput::Rates{newest(state.disk->read), newest(state.disk->write)};
    if (state.network) in.network = MetersStripInput::Rates{newest(state.network->read), newest(state.network->write)};
    for (const auto& d : state.drives)
        in.drives.push_back({d.name, d.removable ? "removable drive" : "drive", d.used, d.total, d.removable});
    if (state.app) {
        // Two levels of optional: the outer one says the app is measured at all, the inner one
        // whether a sample exists yet. An empty history therefore still shows the section, with
        // "—" as its value.
        in.own_share = newest(state.app->share);
        in.own_memory = state.app->memory;
    }
    return in;
}

std::string format_bytes(double value, double base) {
    if (!std::isfinite(value) || value < 0) return "—";
    if (value < base) return fmt::format("{:.0f} B", value);
    auto [unit, v] = in_unit(value, base);
    // Switching at 99.95 avoids "100.0": 99.96 would round up to it with one decimal, so it is
    // printed as "100".
    if (v < 99.95) return fmt::format("{:.1f} {}", v, unit_name(unit, base));
    if (v < 999.5 || unit == 5) return fmt::format("{:.0f} {}", v, unit_name(unit, base));
    // Values that would round to 1000 move up a unit: 999,600 with base 1000 is 999.6 KB and
    // becomes "1.0 MB". With base 1024 this covers 999.5 up to 1024 as well. The last unit is
    // handled above, so unit + 1 stays within the table.
    return fmt::format("{:.1f} {}", v / base, unit_name(unit + 1, base));
}

std::string format_rate(double bytes_per_second) {
    if (!std::isfinite(bytes_per_second)) return "—";
    // Negative rates are raised to 0 first, because format_bytes would turn them into "—".
    return format_bytes(std::max(0.0, bytes_per_second), 1000) + "/s";
}

std::string format_used_of(std::uint64_t used, std::uint64_t total, bool base_1024) {
    const double base = base_1024 ? 1024 : 1000;
    const double t = static_cast<double>(total);
    const double u = static_cast<double>(std::min(used, total));
    // The total picks the unit and the used figure is scaled to match, so both read against one
    // unit: 500 GB of 2 TB gives "0.5 of 2.0 TB", while 120 GB of 500 GB gives "120 of 500 GB".
    // The decimal appears only when the total is below 10 in a unit above bytes.
    const auto [unit, tv] = in_unit(t, base);
    const double scale = std::pow(base, static_cast<double>(unit));
    const double uv = u / scale;
    if (t >= base && tv < 10) return fmt::format("{:.1f} of {:.1f} {}", uv, tv, unit_name(unit, base));
    return fmt::format("{:.0f} of {:.0f} {}", uv, tv, unit_name(unit, base));
}

std::string cpu_share_label(double percent) {
    if (!std::isfinite(percent)) return "—";
    const double p = std::max(0.0, percent);
    return p < 10 ? fmt::format("{:.1f}%", p) : fmt::format("{:.0f}%", p);
}

float used_percent(std::uint64_t used, std::uint64_t total) {
    // An empty total returns before the division and reads as 0% used.
    if (total == 0) return 0;
    const double p = static_cast<double>(used) / static_cast<double>(total) * 100;
    return std::isfinite(p) ? static_cast<float>(std::min(100.0, p)) : 0.0f;
}

std::string drive_right_text(std::uint64_t used, std::uint64_t total, float row_width, float text_width, float s) {
    // The long text needs 40 scaled units for the name and 8 between them: at scale 1, a text 100
    // wide needs a row of 148. text_width must be the measured width of this same long text.
    if (row_width >= 40 * s + text_width + 8 * s) return format_used_of(used, total, false) + " used";
    return fmt::format("{:.0f}%", used_percent(used, total));
}

namespace {

// r must hold a value, as it is dereferenced unchecked; a single rate without a sample shows "—".
void rates_header(std::string_view title, const std::optional<MetersStripInput::Rates>& r, const char* first,
                  const char* second) {
    const app::ThemeColors theme = app::current_theme_colors();
    const auto rate = [](const std::optional<double>& v) { return v ? format_rate(*v) : std::string("—"); };
    (void)row_header(title, std::nullopt,
                     {{first, theme.text.fg_ghost},
                      {rate(r->first), theme.accents.cyan},
                      {second, theme.text.fg_ghost},
                      {rate(r->second), theme.accents.magenta}});
}

void drive_row(const StripDrive& d) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float s = style::ui_scale();
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const float band = 14 * s;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The address serves as the ID, so drives with equal names do not share one button identity.
    ImGui::PushID(&d);
    ImGui::InvisibleButton("##drive", {w, band + 2 + 4 * s});
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* small = fonts::get(Family::Monospace, 9.5f * s);
    const std::string used = format_used_of(d.used, d.total, false) + " used";
    // The right-hand text is settled and measured first, because the name is then cut to whatever
    // width it leaves.
    const std::string right = drive_right_text(d.used, d.total, w, ui::text_width(small, 9.5f * s, used), s);
    const float rw = ui::text_width(small, 9.5f * s, right);
    dl->AddText(small, 9.5f * s, {at.x + w - rw, at.y + (band - 9.5f * s) / 2}, col(theme.text.fg_ghost), right.c_str());
    ImFont* name_font = fonts::get(Family::Monospace, 10.5f * s);
    const std::string name = ui::truncate_label_to_width(name_font, 10.5f * s, d.name, std::max(1.0f, w - rw - 8 * s));
    dl->AddText(name_font, 10.5f * s, {at.x, at.y + (band - 10.5f * s) / 2}, col(theme.text.fg_bright), name.c_str());
    const float top = at.y + band + 2;
    dl->AddRectFilled({at.x, top}, {at.x + w, top + 4 * s}, col(theme.surfaces.bg_deep), 1);
    const float p = used_percent(d.used, d.total);
    const app::Rgba bar = p >= 90 ? theme.accents.danger : p >= 75 ? theme.accents.amber : theme.accents.neon;
    // The fill is proportional to the row: 80% of a row 200 wide is 160, in amber. An empty drive
    // draws no fill.
    if (const float filled = w * p / 100; filled > 0)
        dl->AddRectFilled({at.x, top}, {at.x + filled, top + 4 * s}, col(bar), 1);
    if (hovered) {
        // The used figure is capped at the total before subtracting, since these unsigned values
        // would otherwise wrap round to a huge free space.
        const std::string tip = fmt::format("{} — {} used, {} free ({}){}", d.name, format_used_of(d.used, d.total, false),
                                            format_bytes(static_cast<double>(d.total - std::min(d.used, d.total)), 1000),
                                            d.kind, d.removable ? " · removable" : "");
        ImGui::SetTooltip("%s", tip.c_str());
    }
}

// Rounds the scaled gap to 1/32 of a pixel, a fraction a float holds exactly: 7 points at scale
// 1.1 is 7.7 and becomes 7.6875.
void gap(float points) { ImGui::Dummy({0, std::round(points * style::ui_scale() * 32) / 32}); }

} // namespace

void meters_strip_ui(const MetersStripInput& in) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float s = style::ui_scale();
    // Before the first sample there is nothing to show, so one line of text replaces the whole
    // strip.
    if (in.samples == 0) {
        ImFont* font = fonts::get(Family::Monospace, 10.5f * s);
        const std::string text = ui::truncate_label_to_width(font, 10.5f * s, "Reading this computer…",
                                                             std::max(1.0f, ImGui::GetContentRegionAvail().x));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddText(font, 10.5f * s, at, col(theme.text.fg_ghost), text.c_str());
        ImGui::Dummy({1, 10.5f * s + 2});
        return;
    }
    if (in.sections) {
        in.sections();
        gap(7);
    }
    // The small space above a chart is added only when a chart callback exists.
    const auto chart = [&](MetersStripInput::Chart which) {
        if (!in.chart) return;
        ImGui::Dummy({0, 2});
        in.chart(which);
    };
    if (in.disk) {
        rates_header("DISK", in.disk, "read ", " · write ");
        chart(MetersStripInput::Chart::Disk);
    } else if (!in.drives.empty()) {
        (void)row_header("DISK", std::nullopt, {});
    }
    for (const StripDrive& d : in.drives) {
        gap(5);
        drive_row(d);
    }
    gap(7);
    if (in.network) {
        rates_header("NETWORK", in.network, "in ", " · out ");
        chart(MetersStripInput::Chart::Network);
    } else {
        (void)row_header("NETWORK", RowValue{"—", theme.text.fg_ghost}, {});
    }
    gap(7);
    if (!in.own_share) return;
    const std::optional<double>& share = *in.own_share;
    RowValue value{"—", theme.text.fg_ghost};
    if (share) value = {cpu_share_label(*share), theme.accents.neon};
    // The app's memory is shown in binary units, unlike the drives and rates, which use steps of
    // 1000.
    if (row_header("TALLOWIN", value, {{format_bytes(static_cast<double>(in.own_memory), 1024), theme.text.fg_ghost}}))
        ImGui::SetTooltip("What this app costs: its share of one CPU core, and the memory it holds.");
    chart(MetersStripInput::Chart::Own);
}

namespace {

std::string own_share_text(float percent) { return cpu_share_label(percent); }

void strip_chart(const metrics::MeterState& state, MetersStripInput::Chart which) {
    const app::ThemeColors theme = app::current_theme_colors();
    ChartSpec spec{.auto_scale = true,
                   .clock_base = state.clock_base,
                   .format = rate_label,
                   .now = state.now,
                   .colour_a = theme.accents.cyan,
                   .colour_b = theme.accents.magenta};
    using Chart = MetersStripInput::Chart;
    // The floor keeps the top of the automatic scale at 100,000 or 10,000 bytes per second at
    // least, so a trickle does not fill the chart. The series are views into the state's
    // histories, not copies.
    const auto rates = [&](const metrics::RateView& view, float floor, const char* a, const char* b) {
        spec.floor = floor;
        spec.a = view.read;
        spec.b = std::span<const metrics::HistoryPoint>(view.write);
        spec.name_a = a;
        spec.name_b = b;
    };
    if (which == Chart::Disk && state.disk) {
        rates(*state.disk, 100'000, "read", "write");
    } else if (which == Chart::Network && state.network) {
        rates(*state.network, 10'000, "in", "out");
    } else if (which == Chart::Own && state.app) {
        spec.floor = 5;
        spec.a = state.app->share;
        spec.format = own_share_text;
        spec.colour_a = theme.accents.neon;
    } else {
        // Without data for the chosen chart, no chart space is taken.
        return;
    }
    // The position is read before Dummy reserves the space and moves the cursor on; the chart is
    // then drawn into that box.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const float h = 22 * style::ui_scale();
    ImGui::Dummy({w, h});
    history_chart({at.x, at.y, at.x + w, at.y + h}, spec);
}

} // namespace

// state must not be null. Each callback holds its own shared pointer, so the snapshot lives as
// long as the input or any copy of its callbacks, even after a newer one is published.
MetersStripInput strip_input(std::shared_ptr<const metrics::MeterState> state) {
    MetersStripInput in = strip_input(*state);
    in.sections = [state] {
        cpu_row(*state);
        gap(7);
        gpu_row(*state);
        gap(7);
        memory_row(*state);
    };
    in.chart = [state](MetersStripInput::Chart which) { strip_chart(*state, which); };
    in.compact = [state] { metrics_panel_ui(*state); };
    return in;
}

} // namespace tallowin::metrics_panel
