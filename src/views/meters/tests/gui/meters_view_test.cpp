// The meter rows and tiles on headless Dear ImGui frames from synthetic
// meter states: sizes read from the items and colours from the vertices the
// frame drew.

#include "views/meters/meter_rows.hpp"
#include "views/meters/meter_tiles.hpp"

#include "metrics/meter_state.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/tests/fresh_context.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <functional>
#include <memory>

namespace tallowin::metrics_panel {
namespace {

// Vertices hold their colour as a packed ImU32, so a theme colour has to be packed too before the
// two can be compared.
ImU32 packed_colour(app::Rgba c) { return app::style::to_imgui(c); }

// Counts exact matches only: the same colour with another alpha packs to another value and is left
// out. A plain filled rectangle adds four vertices, so eight square bars count as 32.
std::size_t vertices_of(const ImDrawList* dl, app::Rgba colour, int from = 0) {
    std::size_t n = 0;
    for (int i = from; i < dl->VtxBuffer.Size; ++i) n += dl->VtxBuffer[i].col == packed_colour(colour);
    return n;
}

// The box around the vertices of a colour.
ImRect box_of(const ImDrawList* dl, app::Rgba colour) {
    // Starts inside out, so the first match sets both corners. With no match Min stays above Max
    // and the box has no meaningful size.
    ImRect r{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
    for (const ImDrawVert& v : dl->VtxBuffer)
        if (v.col == packed_colour(colour)) r.Add(v.pos);
    return r;
}

// Gives each test a context of its own and keeps what the last frame left behind. drawn() needs a
// frame() before it, as `window` is null until then; the window itself belongs to the context.
class MeterViews : public ::testing::Test {
protected:
    // GetIO works on the current context, so fresh_context has to leave its new one current. A
    // null IniFilename keeps Dear ImGui from carrying window settings over from one run to the
    // next.
    MeterViews() : context_(ui::testing::fresh_context(), ImGui::DestroyContext) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1000, 700};
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        app::style::install(ImGui::GetCurrentContext());
        theme = app::current_theme_colors();
    }
    // The scale is set through app::style, not the context, so it is put back here; a test at
    // scale 2 would otherwise hand it on to the next.
    ~MeterViews() override { app::style::set_ui_scale(1); }

    // One frame of `body` in a window `width` points wide (its content area), the pointer at `mouse`.
    void frame(float width, const std::function<void()>& body, std::optional<ImVec2> mouse = std::nullopt) {
        // `body` runs in both passes, so what it writes to the caller's variables is the second
        // pass's result. The first pass also gives the pointer something to hit: NewFrame looks
        // for the hovered window among those already laid out.
        for (int pass = 0; pass < 2; ++pass) {  // the sizes asked for are baked before the frame that is looked at
            // Has to happen outside NewFrame and Render, while the font atlas is not locked.
            // Asking for the pixels builds the atlas; they are not uploaded anywhere.
            if (app::fonts::rebuild_if_needed() || !ImGui::GetIO().Fonts->IsBuilt()) {
                unsigned char* pixels = nullptr;
                int w = 0, h = 0;
                ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
            }
            ImGui::GetIO().MousePos = mouse.value_or(ImVec2{-FLT_MAX, -FLT_MAX});
            ImGui::NewFrame();
            ImGui::SetNextWindowPos({100, 50});
            // A window's size includes its padding, so both sides are added: with 8 points of
            // padding, a `width` of 260 asks for 276.
            ImGui::SetNextWindowSize({width + 2 * ImGui::GetStyle().WindowPadding.x, 650});
            ImGui::Begin("meters", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            window = ImGui::GetCurrentWindow();
            top_left = ImGui::GetCursorScreenPos();
            body();
            ImGui::End();
            ImGui::Render();
        }
    }
    const ImDrawList* drawn() const { return window->DrawList; }
    static ImGuiWindow* tooltip() {
        // Windows stay in this list after they stop being drawn, hence the Active test. Dear ImGui
        // puts a number behind the prefix, so only the start of the name is compared.
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string_view(w->Name).starts_with("##Tooltip")) return w;
        return nullptr;
    }

    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context_;
    app::ThemeColors theme;
    ImGuiWindow* window = nullptr;
    ImVec2 top_left;
};

// The newest readings, CPU 40 and memory 50, are below 75 and so take the neon colour; the GPU has
// none to show.
metrics::MeterState sampled_state() {
    metrics::MeterState s;
    s.samples = 2;
    s.now = 100;
    s.cpu = metrics::CpuView{{{99, 20}, {100, 40}}, {10, 20, 30, 40, 50, 60, 70, 80}};
    s.memory = metrics::MemoryView{{{100, 50}}, 4ull << 30, 8ull << 30, 0, 0};
    s.gpu = metrics::GpuUnreadable{metrics::kGpuUnreadable};
    return s;
}

TEST_F(MeterViews, RichLinesAreCutWithAnEllipsis) {
    frame(300, [] {});
    using app::fonts::Family;
    const app::Rgba a{1, 2, 3, 255}, b{4, 5, 6, 255};
    // An infinite limit never cuts, so this gives the natural width, and the next call offers one
    // point less. In a monospace font "0.5…" would be as wide as "0.52", so two characters make
    // way for the ellipsis.
    const RichLine whole = rich_line({{"load ", a}, {"0.52", b}}, 10, Family::Monospace, INFINITY);
    ASSERT_EQ(whole.runs.size(), 2u);
    const RichLine cut = rich_line({{"load ", a}, {"0.52", b}}, 10, Family::Monospace, whole.width - 1);
    ASSERT_EQ(cut.runs.size(), 2u);
    EXPECT_EQ(cut.runs[1].text, "0.…") << "each run keeps its colour up to the cut";
    EXPECT_EQ(cut.runs[1].colour, b);
    EXPECT_LE(cut.width, whole.width - 1);
    // A rail a few points wide still says that something was cut.
    const RichLine none = rich_line({{"CPU", a}}, 8, Family::Monospace, 1);
    ASSERT_EQ(none.runs.size(), 1u);
    EXPECT_EQ(none.runs[0].text, "…");
}

TEST_F(MeterViews, HeaderDetailsMoveToASecondLineInACard) {
    const std::vector<TextRun> long_details{{"NVIDIA GeForce RTX 4090 +1 more · 20.1 of 24.0 GB memory", theme.text.fg_ghost}};
    const std::vector<TextRun> short_details{{"8 cores", theme.text.fg_ghost}};
    for (const float scale : {1.0f, 2.0f}) {
        app::style::set_ui_scale(scale);
        float tall = 0, one_line = 0;
        frame(260 * scale, [&] {
            row_header("GPU", RowValue{"42%", theme.accents.neon}, long_details);
            tall = ImGui::GetItemRectSize().y;
            row_header("CPU", RowValue{"42%", theme.accents.neon}, short_details);
            one_line = ImGui::GetItemRectSize().y;
        });
        // GetItemRectSize reads the last item, so each height is taken straight after its header.
        // The second line adds 13 points to the 16 of a single one: 58 against 32 pixels at scale
        // 2.
        EXPECT_FLOAT_EQ(tall, 29 * scale) << scale;
        EXPECT_FLOAT_EQ(one_line, 16 * scale) << scale;
    }
}

TEST_F(MeterViews, ChartsSmallerThanFourPointsOrOutOfViewDrawNothing) {
    const auto h = std::vector<metrics::HistoryPoint>{{90, 10}, {100, 20}};
    std::array<int, 5> added{};
    frame(300, [&] {
        // The content starts one window padding below the window's top. With 8 points of padding,
        // the box at 620 starts at 628 of 650 and is partly seen, while the one at 700 starts past
        // the end.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The window is 650 points tall: the last two lie below its view, the last but one only just.
        const std::array<ChartBox, 5> boxes{ChartBox{at.x, at.y, at.x + 200, at.y + 3},
                                            ChartBox{at.x, at.y, at.x + 3, at.y + 40},
                                            ChartBox{at.x, at.y, at.x + 200, at.y + 22},
                                            ChartBox{at.x, at.y + 620, at.x + 200, at.y + 642},
                                            ChartBox{at.x, at.y + 700, at.x + 200, at.y + 722}};
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            history_chart(boxes[i], {.a = h, .now = 100, .colour_a = theme.accents.neon});
            added[i] = ImGui::GetWindowDrawList()->VtxBuffer.Size - before;
        }
    });
    EXPECT_EQ(added[0], 0);
    EXPECT_EQ(added[1], 0);
    EXPECT_GT(added[2], 0);
    EXPECT_GT(added[3], 0) << "partly in view, drawn";
    EXPECT_EQ(added[4], 0) << "out of view";
}

TEST_F(MeterViews, CpuRowWithoutHistoryStillDrawsItsChartAndCores) {
    metrics::MeterState state = sampled_state();
    state.cpu->history.clear();
    frame(260, [&] { cpu_row(state); });
    // Four vertices for each of the eight tracks. The chart's ground is the same colour dimmed to
    // 0.6, which packs to another value and so stays out of this count.
    EXPECT_EQ(vertices_of(drawn(), theme.surfaces.bg_deep), 8u * 4) << "eight square core tracks";
    EXPECT_GT(vertices_of(drawn(), ui::dimmed(theme.surfaces.bg_deep, 0.6f)), 0u) << "the chart's ground";

    // The pointer over the strip shows the bar's card.
    const ImRect strip = box_of(drawn(), theme.surfaces.bg_deep);
    // Two and a half pitches from the strip's left edge lie within the third bar. The strip is
    // measured before the next frame() replaces the vertices it is read from.
    const ImVec2 third{strip.Min.x + 2.5f * core_bars(8, 260).pitch, strip.GetCenter().y};
    EXPECT_EQ(tooltip(), nullptr);
    frame(260, [&] { cpu_row(state); }, third);
    EXPECT_NE(tooltip(), nullptr);
}

TEST_F(MeterViews, TilesAtScaleTwo) {
    app::style::set_ui_scale(2);
    const metrics::MeterState state = sampled_state();
    float height = 0;
    frame(80, [&] {
        meter_tile("CPU", true, 50, true);
        height = ImGui::GetItemRectSize().y;
    });
    EXPECT_FLOAT_EQ(height, 60);
    const ImRect track = box_of(drawn(), theme.surfaces.bg_deep);
    // Dear ImGui's anti-aliased fills put the fully coloured vertices half a pixel inside the
    // edge, so a measured box can be a pixel smaller than its shape; the tolerances allow for
    // that.
    EXPECT_NEAR(track.Min.x, top_left.x + 1, 0.6);
    EXPECT_NEAR(track.GetWidth(), 4, 1.2);
    EXPECT_NEAR(track.GetHeight(), 56, 1.2);

    // The hover card holds the row at 260 points times the scale.
    const ImVec2 over{top_left.x + 40, top_left.y + 10};
    // A tooltip sizes itself from content measured on an earlier frame, so the panel is drawn
    // again with the pointer held still before the card's width is read.
    frame(80, [&] { metrics_panel_ui(state); }, over);
    frame(80, [&] { metrics_panel_ui(state); }, over);
    ImGuiWindow* card = tooltip();
    ASSERT_NE(card, nullptr);
    EXPECT_FLOAT_EQ(card->Size.x - 2 * card->WindowPadding.x, 520);
}

TEST_F(MeterViews, TileLevelsAndColours) {
    const struct {
        const char* what;
        bool has;
        float value;
        float level;          // the level bar's height, 0 for none
        const app::Rgba* ink; // the colour of the value and the bar
    } cases[] = {
        {"above 100", true, 120, 26, &theme.accents.danger},
        {"below 0", true, -3, 0, &theme.accents.neon},
        {"infinite", true, INFINITY, 26, &theme.accents.danger},
        {"not a number", true, NAN, 0, &theme.accents.neon},
        {"amber", true, 80, 26 * 0.8f, &theme.accents.amber},
        {"no reading", false, 0, 0, &theme.text.fg_ghost},
    };
    // Values are held within 0..100 for the bar: 120 fills all 26 points, 80 gives 20.8 and -3
    // gives no bar, though its text is still drawn. An infinite value counts as full and in
    // danger, one that is not a number as neon without a bar.
    for (const auto& c : cases) {
        frame(40, [&] { meter_tile("CPU", c.has, c.value, true); });
        const std::size_t inked = vertices_of(drawn(), *c.ink);
        EXPECT_GT(inked, 0u) << c.what << ": the value text";
        // The bar is the only shape in the value's colour 4 points wide at the tile's left.
        const ImRect bar = [&] {
            ImRect r{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
            for (const ImDrawVert& v : drawn()->VtxBuffer)
                if (v.col == packed_colour(*c.ink) && v.pos.x < top_left.x + 6) r.Add(v.pos);
            return r;
        }();
        // The box is still inside out when no vertex matched, so this comparison says whether
        // there was a bar at all.
        EXPECT_EQ(bar.Min.x <= bar.Max.x, c.level > 0) << c.what;
        if (c.level > 0) {
            EXPECT_NEAR(bar.GetHeight(), c.level, 1.2) << c.what;
        }
    }
}

TEST_F(MeterViews, PanelBeforeAnySampleAndWithoutAGpu) {
    const metrics::MeterState empty;
    float used = 0;
    frame(42, [&] {
        const float y = ImGui::GetCursorPosY();
        metrics_panel_ui(empty);
        used = ImGui::GetCursorPosY() - y;
    });
    // Dear ImGui adds its item spacing after each of the three tiles; with a spacing of 4 the sum
    // is 90 + 8 + 12 = 110.
    EXPECT_FLOAT_EQ(used, 3 * 30 + 2 * 4 + 3 * ImGui::GetStyle().ItemSpacing.y)
        << "the layout's spacing and 4 points between tiles, nothing more";
    for (const app::Rgba* c : {&theme.accents.neon, &theme.accents.amber, &theme.accents.danger})
        EXPECT_EQ(vertices_of(drawn(), *c), 0u) << "no level and no coloured value";
    EXPECT_GT(vertices_of(drawn(), theme.text.fg_ghost), 0u);

    frame(42, [&] { metrics_panel_ui(sampled_state()); });
    EXPECT_GT(vertices_of(drawn(), theme.accents.neon), 0u) << "CPU and MEM show their values";
}

} // namespace
} // namespace tallowin::metrics_panel
