// The meter rows' texts and decisions on synthetic meter states: numbers,
// header texts and colours, the chart's scale, lines and read-out, the
// per-core bars and the tiles' texts.

#include "views/meters/meter_rows.hpp"
#include "views/meters/meter_tiles.hpp"
#include "views/meters/meters_strip.hpp"

#include "metrics/meter_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tallowin::metrics_panel {
namespace {

constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Colours told apart by their red channel.
app::ThemeColors rows_theme() {
    app::ThemeColors t{};
    t.text.fg_ghost = {1, 0, 0, 255};
    t.text.fg_muted = {2, 0, 0, 255};
    t.accents.neon = {10, 0, 0, 255};
    t.accents.amber = {11, 0, 0, 255};
    t.accents.danger = {12, 0, 0, 255};
    t.accents.magenta = {13, 0, 0, 255};
    return t;
}

// Pairs of time and value, oldest first: the code under test takes the last point as the newest
// reading.
std::vector<metrics::HistoryPoint> points(std::initializer_list<std::pair<double, float>> list) {
    std::vector<metrics::HistoryPoint> out;
    for (const auto& [t, v] : list) out.push_back({t, v});
    return out;
}

// Joins the runs with nothing between them, so the spaces and dots in the expected texts have to
// be part of the runs themselves.
std::string details_of(const RowHead& head) {
    std::string s;
    for (const TextRun& r : head.details) s += r.text;
    return s;
}

TEST(MeterNumbers, BytesRatesAndPercents) {
    const struct {
        double value, base;
        const char* text;
    } bytes[] = {
        {1023, 1024, "1023 B"},
        {1024, 1024, "1.0 KiB"},
        {102348, 1024, "99.9 KiB"},
        {102400, 1024, "100 KiB"},
        {1023.0 * 1024, 1024, "1.0 MiB"},
        {2048 * std::pow(1024.0, 5), 1024, "2048 PiB"},
        {-1, 1024, "—"},
        {999'600, 1000, "1.0 MB"},
    };
    // One decimal is shown below 100 and none from there on: 102348 / 1024 is 99.95 and prints
    // 99.9, while 102400 / 1024 prints 100. A value moves to the next unit before it would need
    // four digits, so 1023 KiB becomes 1.0 MiB and 999.6 KB becomes 1.0 MB. Plain bytes go up to
    // 1023, and PiB is the last unit, so 2048 of them stay.
    for (const auto& c : bytes) EXPECT_EQ(format_bytes(c.value, c.base), c.text) << c.value << " base " << c.base;

    // Used is held at the total. The total also decides the decimals for both numbers: 8.0 brings
    // one, 16 brings none, so the same 2 GiB reads 2.0 beside the one and 2 beside the other.
    EXPECT_EQ(format_used_of(5, 3, true), "3 of 3 B");
    EXPECT_EQ(format_used_of(2 * kGiB, 8 * kGiB, true), "2.0 of 8.0 GiB");
    EXPECT_EQ(format_used_of(2 * kGiB, 16 * kGiB, true), "2 of 16 GiB");
    EXPECT_EQ(format_used_of(2 * kGiB, 8 * kGiB, false), "2.1 of 8.6 GB") << "steps of 1000";

    // Unlike format_bytes, which gives a dash for a negative value, a rate below zero reads as 0;
    // only one that is not finite gets the dash.
    EXPECT_EQ(format_rate(-5), "0 B/s");
    EXPECT_EQ(format_rate(std::nan("")), "—");
    EXPECT_EQ(rate_label(1.5e6f), "1.5 MB/s");
    // Halves go to the even neighbour, so 42.5 gives 42 and 43.5 gives 44. Values out of range are
    // held at 0 and 100.
    const std::pair<float, const char*> percents[] = {{150, "100%"}, {-3, "0%"}, {kNaN, "—"}, {42.5f, "42%"}, {43.5f, "44%"}};
    for (const auto& [v, text] : percents) EXPECT_EQ(percent_label(v), text) << v;
}

TEST(MeterNumbers, LoadColourSteps) {
    const app::ThemeColors t = rows_theme();
    // Both limits belong to the upper step: exactly 75 is amber and exactly 90 is danger. A value
    // that is not a number reaches neither limit and stays neon.
    const std::pair<float, app::Rgba> cases[] = {{74.9f, t.accents.neon},   {75, t.accents.amber},
                                                 {89.99f, t.accents.amber}, {90, t.accents.danger},
                                                 {kNaN, t.accents.neon},    {kInf, t.accents.danger}};
    for (const auto& [v, colour] : cases) EXPECT_EQ(load_colour(v, t), colour) << v;
}

TEST(MeterHeads, Memory) {
    const app::ThemeColors t = rows_theme();
    metrics::MeterState state;
    RowHead head = memory_head(state, t);
    EXPECT_EQ(head.label, "MEMORY");
    ASSERT_TRUE(head.value);
    // The value is set even without a reading, as a dash in the ghost colour, so the header's
    // right-hand side is never blank here.
    EXPECT_EQ(head.value->text, "—");
    EXPECT_EQ(head.value->colour, t.text.fg_ghost);
    EXPECT_TRUE(head.details.empty());

    // A memory view with an empty history reads 0%, while the CPU row shows a dash in the same
    // situation.
    state.memory = metrics::MemoryView{.history = {}, .used = 3 * kGiB, .total = 8 * kGiB, .swap_used = 0, .swap_total = 0};
    head = memory_head(state, t);
    EXPECT_EQ(head.value->text, "0%") << "an empty history reads as nothing in use";
    EXPECT_EQ(details_of(head), "3.0 of 8.0 GiB");

    state.memory->history = points({{1, 20}, {2, 80}});
    // Swap is mentioned once some is in use; swap_total is still 0 here and does not hold it back.
    state.memory->swap_used = kGiB;
    head = memory_head(state, t);
    EXPECT_EQ(head.value->text, "80%");
    EXPECT_EQ(head.value->colour, t.accents.amber);
    EXPECT_EQ(details_of(head), "3.0 of 8.0 GiB · swap 1.0 GiB");
    EXPECT_EQ(head.details[0].colour, t.text.fg_ghost);
}

TEST(MeterHeads, Cpu) {
    const app::ThemeColors t = rows_theme();
    metrics::MeterState state;
    EXPECT_TRUE(cpu_head(state, t).details.empty());

    state.cpu = metrics::CpuView{.history = {}, .cores = std::vector<float>(8, 10.0f)};
    RowHead head = cpu_head(state, t);
    EXPECT_EQ(head.value->text, "—") << "no reading yet";
    EXPECT_EQ(head.value->colour, t.text.fg_ghost);
    EXPECT_EQ(details_of(head), "8 cores");
    EXPECT_TRUE(head.hover.empty()) << "no load average, no hover text";

    state.cpu->history = points({{1, 95}});
    // With a load average the details show the load, and the core count moves into the hover text.
    state.load_average = std::array<float, 3>{0.52f, 0.61f, 0.70f};
    head = cpu_head(state, t);
    EXPECT_EQ(head.value->text, "95%");
    EXPECT_EQ(head.value->colour, t.accents.danger);
    EXPECT_EQ(details_of(head), "load 0.52 0.61 0.70");
    EXPECT_EQ(head.hover, "8 cores. Load is how many tasks were running or waiting for a core, on average over the last "
                          "1, 5 and 15 minutes.");

    // A negative load is shown as 0.00, so -1, 0, 2 reads "0.00 0.00 2.00".
    state.load_average = std::array<float, 3>{-1, 0, 2};
    EXPECT_EQ(details_of(cpu_head(state, t)), "load 0.00 0.00 2.00");
}

TEST(MeterHeads, Gpu) {
    const app::ThemeColors t = rows_theme();
    metrics::MeterState state;
    RowHead head = gpu_head(state, t);
    EXPECT_EQ(head.value->text, "—");
    EXPECT_TRUE(head.details.empty());

    state.gpu = metrics::GpuUnreadable{metrics::kGpuUnreadable};
    head = gpu_head(state, t);
    EXPECT_EQ(head.value->text, "—");
    EXPECT_EQ(details_of(head), "can't be read on this computer");

    // Puts the adapter first, then its history, then the number of further adapters, which is the
    // order GpuBusiest's members are filled in.
    const auto busiest = [](metrics::GpuAdapter a, std::uint64_t others, std::vector<metrics::HistoryPoint> h) {
        return metrics::GpuBusiest{std::move(a), std::move(h), others};
    };
    const struct {
        const char* what;
        metrics::GpuBusiest gpu;
        const char* value;
        const char* details;
        const char* hover;
    } cases[] = {
        {"one more, memory without a total",
         busiest({.memory_used = 1288490189, .memory_total = {}, .name = {}, .drawing = {}, .tiling = {}, .utilisation = 0},
                 1, {}),
         "0%", "+1 more · 1.2 GiB in use", ""},
        {"memory of a total",
         busiest({.memory_used = 3328599655, .memory_total = 8 * kGiB, .name = {}, .drawing = {}, .tiling = {},
                  .utilisation = 0},
                 0, {}),
         "0%", "3.1 of 8.0 GiB memory", ""},
        {"named, engines, history",
         busiest({.memory_used = {}, .memory_total = {}, .name = "Iris", .drawing = 12, .tiling = 3, .utilisation = 99},
                 2, points({{1, 40}})),
         "40%", "Iris +2 more", "drawing 12% · tiling 3%"},
        {"no history: the adapter's utilisation",
         busiest({.memory_used = {}, .memory_total = {}, .name = {}, .drawing = {}, .tiling = 7, .utilisation = 77}, 0, {}),
         "77%", "", "tiling 7%"},
    };
    // The newest history value wins over the adapter's own utilisation: the named case shows 40,
    // not 99, and only an empty history lets the 77 through. Byte counts are chosen to land on one
    // decimal: 1288490189 / 1024³ is 1.2 and 3328599655 / 1024³ is 3.1. Engine loads go to the
    // hover text, and one that is missing is left out with its separator.
    for (const auto& c : cases) {
        state.gpu = c.gpu;
        head = gpu_head(state, t);
        EXPECT_EQ(head.value->text, c.value) << c.what;
        EXPECT_EQ(details_of(head), c.details) << c.what;
        // details_of gives the same empty string for no runs and for a run without text; this
        // tells them apart, so an empty detail must not leave a run behind.
        EXPECT_EQ(head.details.empty(), std::string_view(c.details).empty()) << c.what;
        EXPECT_EQ(head.hover, c.hover) << c.what;
    }
}

TEST(MeterChart, TopOfScale) {
    const auto a = points({{90, 37}, {100, 12}});
    const auto old = points({{-100, 500}, {100, 3}});
    // One reading of zero, not an empty history: the automatic scale still needs a top above 0 and
    // falls back to 1, or to the floor when one is given.
    const auto none = points({{100, 0}});
    const struct {
        ChartSpec spec;
        float top;
    } cases[] = {
        {{.auto_scale = false, .a = a, .now = 100}, 100},
        {{.auto_scale = true, .a = a, .now = 100}, 50},
        {{.auto_scale = true, .a = none, .now = 100}, 1},
        {{.auto_scale = true, .floor = 100'000, .a = none, .now = 100}, 100'000},
        {{.auto_scale = true, .a = old, .now = 100}, 5} /* the 500 is out of the window */,
        {{.auto_scale = true, .a = none, .b = std::span<const metrics::HistoryPoint>(a), .now = 100}, 50},
        {{.auto_scale = true, .floor = 20, .a = none, .now = 100}, 20},
    };
    // Without auto_scale the top is 100 whatever the values. With it, the highest value of either
    // line within the window goes up to a round number: 37 gives 50 and 3 gives 5. The 500 lies
    // 200 s before `now` and does not count. A floor of 20 is already round and stays 20.
    for (const auto& c : cases) EXPECT_FLOAT_EQ(chart_top(c.spec), c.top);
}

TEST(MeterChart, LinesBreakAtGapsAndEnterAtTheLeftEdge) {
    // With a window of 180 s ending at 180, x equals the time in seconds and y is 100 minus the
    // value, so the expected points can be read straight from the input.
    const ChartBox plot{0, 0, 180, 100}; // one point per second, value 0..100 upwards
    const struct {
        const char* what;
        std::vector<metrics::HistoryPoint> points;
        std::vector<Polyline> lines;
    } cases[] = {
        {"two points 25 s apart are two dots", points({{100, 50}, {125, 50}}), {{{100, 50}}, {{125, 50}}}},
        {"10 s before the window, 5 s after: enters at the left edge",
         points({{-10, 0}, {5, 60}}),
         {{{0, 60.0f}, {5, 40}}}},  // the value at 0 s is 40
        {"22 s apart: starts at the second point", points({{-17, 0}, {5, 60}}), {{{5, 40}}}},
        {"not finite and future points are skipped", points({{10, kNaN}, {20, 10}, {21, 20}, {500, 30}}),
         {{{20, 90}, {21, 80}}}},
        {"values held within the scale", points({{30, 150}, {31, -5}}), {{{30, 0}, {31, 100}}}},
    };
    // Points 15 s apart are joined and points 22 s apart are not. Where a joined pair straddles
    // the left edge, the line enters at the interpolated value: from 0 at -10 s to 60 at 5 s it
    // has covered 10 of 15 s at the edge, so 40, drawn at y 60. A lone point stays as a line of
    // one, the dot.
    for (const auto& c : cases) {
        const auto lines = chart_lines(c.points, 180, 180, 100, plot);
        ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].size(), c.lines[i].size()) << c.what;
            for (std::size_t j = 0; j < lines[i].size(); ++j) {
                EXPECT_NEAR(lines[i][j].x, c.lines[i][j].x, 1e-3) << c.what;
                EXPECT_NEAR(lines[i][j].y, c.lines[i][j].y, 1e-3) << c.what;
            }
        }
    }
    // A window or scale that is not a positive number is taken as 1.
    const auto odd = chart_lines(points({{179.5, 0.5f}}), 180, kNaN, 0, plot);
    // With the window and the scale both taken as 1, a point 0.5 s old with value 0.5 falls in the
    // middle of the plot, at 90 and 50.
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_NEAR(odd[0][0].x, 90, 1e-3);
    EXPECT_NEAR(odd[0][0].y, 50, 1e-3);
}

// The line drawn from what `straightened` keeps passes within the tolerance of
// every point it leaves out, and keeps both ends.
TEST(MeterChart, PointsOnAStraightRunAreLeftOutAndTheRestKept) {
    const auto steady = [](std::size_t n, float y) {
        Polyline line;
        for (std::size_t i = 0; i < n; ++i) line.push_back({static_cast<float>(i) * 1.7f, y});
        return line;
    };
    const struct {
        const char* what;
        Polyline line;
        std::size_t kept;
    } cases[] = {
        {"a steady reading: its ends", steady(40, 10), 2},
        {"a long steady run", steady(180, 10), 2},
        {"a slow drift that adds up past the tolerance", [] {
             // Each step of 0.04 is below the tolerance of 0.05, so comparing neighbours alone
             // would miss the drift. It adds up to 0.76 at the last point, and a single line from
             // end to end would pass about 0.39 above the bend at 20; one point near the bend has
             // to stay.
             Polyline line;
             for (int i = 0; i < 40; ++i) line.push_back({static_cast<float>(i), 10 + (i < 20 ? 0.f : 0.04f * static_cast<float>(i - 20))});
             return line;
         }(), 3},
        {"points at one x keep their corner", {{0, 10}, {1, 10}, {1, 4}, {2, 4}}, 4},
        {"a ramp is straight too", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 2},
        {"a wobble within the tolerance", {{0, 10}, {1, 10.02f}, {2, 9.99f}, {3, 10}}, 2},
        {"a wobble past it stays", {{0, 10}, {1, 10.2f}, {2, 9.8f}, {3, 10}}, 4},
        {"a step keeps its corners", {{0, 10}, {1, 10}, {2, 10}, {3, 5}, {4, 5}, {5, 5}}, 4},
        {"two points", {{0, 0}, {1, 5}}, 2},
        {"one point", {{3, 3}}, 1},
    };
    constexpr float kTolerance = 0.05f;
    for (const auto& c : cases) {
        const Polyline kept = straightened(c.line, kTolerance);
        ASSERT_EQ(kept.size(), c.kept) << c.what;
        EXPECT_EQ(kept.front().x, c.line.front().x) << c.what;
        EXPECT_EQ(kept.back().x, c.line.back().x) << c.what;
        // Every point left out lies within the tolerance of the kept line at its x.
        for (const ImVec2& p : c.line) {
            // Kept points match exactly and need no check. For the others, the kept neighbours on
            // either side give the line that is drawn past them; this works because x never
            // decreases along a line.
            if (std::ranges::any_of(kept, [&](const ImVec2& k) { return k.x == p.x && k.y == p.y; })) continue;
            const auto after = std::ranges::find_if(kept, [&](const ImVec2& k) { return k.x >= p.x; });
            if (after == kept.begin() || after == kept.end()) continue;
            const ImVec2 a = *(after - 1), b = *after;
            const float y = a.y + (b.y - a.y) * (p.x - a.x) / (b.x - a.x);
            // At a vertical step both neighbours share one x and there is no slope to interpolate,
            // so the distance is checked only where x advances.
            if (b.x > a.x) {
                // The small factor leaves room for float rounding in the interpolation, not for a
                // looser fit.
                EXPECT_LE(std::abs(y - p.y), kTolerance * 1.001f) << c.what << " at x " << p.x;
            }
        }
    }
}

TEST(MeterChart, ReadOutPicksTheNearestAndSaysItsAge) {
    const auto h = points({{10, 1}, {20, 2}, {30, kNaN}, {40, 4}});
    // The arguments after the history are the window's start, its end and the time looked for.
    // Times 10 and 20 are both 5 s from 15, and the tie goes to the earlier.
    EXPECT_EQ(nearest_point(h, 0, 40, 15), 0u) << "halfway: the earlier one";
    // The point at 30 is nearest but not finite. Of the rest, 40 is 9 s away and 20 is 11 s, so
    // index 3 is chosen. Indices count from the start of the whole history, skipped points
    // included.
    EXPECT_EQ(nearest_point(h, 0, 40, 31), 3u) << "a value that is not finite is never picked";
    EXPECT_EQ(nearest_point(h, 15, 40, 0), 1u) << "only points in the window";
    EXPECT_EQ(nearest_point(h, 50, 60, 55), std::nullopt);

    // Seconds are rounded before the unit is chosen: 59.6 becomes 60 and reads as 1 min, 3599.6
    // becomes 3600 and reads as 1 h. Negative ages and ones that are not numbers read as now.
    const std::pair<double, const char*> ages[] = {{0.4, "now"},       {-3, "now"},         {1, "1 s ago"},
                                                  {59.4, "59 s ago"}, {59.6, "1 min ago"}, {3599.6, "1 h ago"},
                                                  {7300, "2 h ago"},  {std::nan(""), "now"}};
    for (const auto& [age, text] : ages) EXPECT_EQ(age_text(age), text) << age;
}

TEST(MeterCores, BarsAndTheOneUnderThePointer) {
    const CoreBars eight = core_bars(8, 260);
    EXPECT_EQ(eight.gap, 1);
    // Eight bars have seven gaps of one point between them, which leaves 253 / 8 = 31.625 for
    // each.
    EXPECT_NEAR(eight.bar, (260 - 7) / 8.0f, 1e-4);
    const CoreBars many = core_bars(300, 260);
    // Gaps for 300 bars would take 299 points, more than the 260 there are, so they are dropped
    // and each bar gets 260 / 300.
    EXPECT_EQ(many.gap, 0);
    EXPECT_NEAR(many.bar, 0.8667f, 1e-3);
    // An even share would be 0.1. At the minimum of 0.5 the bars need 500 points, more than the
    // 100 asked for.
    EXPECT_EQ(core_bars(1000, 100).bar, 0.5f) << "never thinner than half a point";

    EXPECT_EQ(core_under(10 + 2.5f * eight.pitch, 10, eight, 8), 2u) << "the third bar";
    // A pointer left of the strip picks the first bar and one right of it the last, so the result
    // is a valid index even outside the strip.
    EXPECT_EQ(core_under(0, 10, eight, 8), 0u);
    EXPECT_EQ(core_under(1000, 10, eight, 8), 7u);
}

TEST(MeterTiles, Texts) {
    const struct {
        bool has;
        float value;
        bool dash;
        const char* text;
    } cases[] = {
        {true, 120, true, "100%"}, {true, -3, true, "0%"},    {true, kInf, true, "—"},    {true, kNaN, true, "—"},
        {true, 42.5f, true, "42%"}, {true, 43.5f, true, "44%"}, {false, 0, true, "—"}, {false, 0, false, "n/a"},
    };
    // An infinite value gets the dash and is not held at 100% the way 120 is. The dash flag
    // matters when there is no reading: false gives "n/a" instead.
    for (const auto& c : cases) EXPECT_EQ(tile_text(c.has, c.value, c.dash), c.text) << c.value;
}

TEST(MetersStripInputs, TheStatesRatesDrivesAndCost) {
    metrics::MeterState state;
    state.samples = 3;
    // The first rate has a history and the second is empty, so the section is there with only one
    // of its values.
    state.disk = metrics::RateView{points({{1, 10}, {2, 20}}), {}};
    state.drives.push_back({"root", "/", 5, 10, false});
    state.app = metrics::AppView{{}, 77};
    const MetersStripInput in = strip_input(std::make_shared<const metrics::MeterState>(state));
    EXPECT_EQ(in.samples, 3u);
    ASSERT_TRUE(in.disk);
    EXPECT_EQ(in.disk->first, 20);
    EXPECT_EQ(in.disk->second, std::nullopt) << "an empty history has no newest value";
    EXPECT_FALSE(in.network);
    ASSERT_EQ(in.drives.size(), 1u);
    EXPECT_EQ(in.drives[0].kind, "drive");
    ASSERT_TRUE(in.own_share);
    // Two layers of optional: the outer one says the section exists, the inner one whether a
    // reading has arrived. Here the program's memory is known before its first share of a core.
    EXPECT_EQ(*in.own_share, std::nullopt);
    EXPECT_EQ(in.own_memory, 77u);
    // Checks only that the hooks are set. Calling them would draw, and this test has no Dear ImGui
    // context to draw in.
    EXPECT_TRUE(in.sections && in.chart && in.compact) << "the rows, charts and tiles are plugged in";
}

} // namespace
} // namespace tallowin::metrics_panel
