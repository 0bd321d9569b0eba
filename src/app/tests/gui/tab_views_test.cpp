// The tab strip, the tabs sidebar, the rail and the fold grip driven frame by
// frame with synthetic mouse input in a real Dear ImGui context (no window).

#include "views/closed_tabs/closed_tabs_section.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "views/tabs/tab_paint.hpp"
#include "views/tabs/tab_rail.hpp"
#include "views/tabs/tab_strip.hpp"
#include "views/tabs/tabs_sidebar.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

namespace tallowin::app::tabs_sidebar {
void PrintTo(const SidebarRequest& r, std::ostream* os) { *os << int(r.kind) << "(" << r.payload << ")"; }
void PrintTo(const PanelFold& f, std::ostream* os) { *os << int(f.kind) << "(" << f.width << ")"; }
}  // namespace tallowin::app::tabs_sidebar

namespace tallowin::app {
namespace {

using namespace std::chrono_literals;
namespace sb = tabs_sidebar;
using Kind = sb::SidebarRequest::Kind;
using sb::SteadyClock;
using sb::TabId;

struct TabViews : ::testing::Test {
    ImGuiContext* ctx = nullptr;
    ImVec2 window_pos{0, 0}, window_size{1000, 600}, padding{0, 0};

    void SetUp() override {
        ctx = ui::testing::fresh_context();
        style::install(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1200, 800};
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;
        step({-100, -100}, false, [] {});
    }
    void TearDown() override { ImGui::DestroyContext(ctx); }

    void step(ImVec2 mouse, bool down, const std::function<void()>& body, bool right = false) {
        if (fonts::rebuild_if_needed() || !ImGui::GetIO().Fonts->IsBuilt()) ImGui::GetIO().Fonts->Build();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.MouseDown[1] = right;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(window_pos);
        ImGui::SetNextWindowSize(window_size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
        ImGui::PopStyleVar();
        body();
        ImGui::End();
        ImGui::Render();
    }
    // Hover, press, release at one place.
    void click(ImVec2 at, const std::function<void()>& body) {
        step(at, false, body);
        step(at, true, body);
        step(at, false, body);
    }
    void double_click(ImVec2 at, const std::function<void()>& body) {
        click(at, body);
        step(at, true, body);
        step(at, false, body);
    }
};

// --- the strip ---

struct Strip : TabViews {
    SteadyClock::time_point now = SteadyClock::time_point{} + 100h;
    std::vector<tabstrip::StripTab> tabs;
    std::vector<sb::ClosedRow> closed;
    std::optional<TabId> rename_target;
    std::string rename_text;
    bool enter = false, escape = false;
    tabstrip::TabStripResult merged;
    std::vector<std::optional<std::chrono::milliseconds>> repaints;

    void SetUp() override {
        TabViews::SetUp();
        for (TabId id = 1; id <= 3; ++id) tabs.push_back({id, "tab" + std::to_string(id), std::nullopt, now});
    }
    std::function<void()> body() {
        return [this] {
            tabstrip::StripInput in{.tabs = tabs,
                                    .active = 0,
                                    .rename_target = rename_target,
                                    .rename_text = &rename_text,
                                    .now = now,
                                    .closed = closed,
                                    .enter = enter,
                                    .escape = escape};
            tabstrip::TabStripResult r;
            repaints.push_back(tabstrip::tab_strip_ui(in, r));
            if (r.begin_rename) merged.begin_rename = r.begin_rename;
            if (r.focus) merged.focus = r.focus;
            if (r.close) merged.close = r.close;
            if (r.reopen) merged.reopen = r.reopen;
            merged.new_tab |= r.new_tab;
            merged.commit_rename |= r.commit_rename;
            merged.cancel_rename |= r.cancel_rename;
        };
    }
    // Pill i's width: the text in the monospace font at 13 points plus 42.
    // How the pills were fitted to the row (all whole, with their close buttons, unless said),
    // and which one is active.
    tabstrip::PillFit fit;
    std::size_t fitted_active = 0;
    float pill_width(std::size_t i) {
        const std::string shown = tabstrip::pill_text({}, tabs[i].title, fit.chars).shown;
        const bool closable = fit.inactive_close || i == fitted_active;
        return tabpaint::text_size(fonts::Family::Monospace, 13, shown).x + tabstrip::kPillPadding +
               (closable ? tabstrip::kPillCloseRoom : 0);
    }
    float pill_left(std::size_t i) {
        float x = 0;
        for (std::size_t k = 0; k < i; ++k) x += pill_width(k) + 6;
        return x;
    }
};

TEST_F(Strip, PillClicksFocusRenameAndClose) {
    const ImVec2 pill1{pill_left(1) + 5, 10};
    click(pill1, body());
    EXPECT_EQ(merged.focus, 1u);
    EXPECT_FALSE(merged.begin_rename);

    merged = {};
    double_click(pill1, body());
    EXPECT_EQ(merged.focus, 1u);  // the second click is a click too
    EXPECT_EQ(merged.begin_rename, 2u);

    merged = {};
    // The close button: 16 points square, its right edge 10 left of the pill's.
    click({pill_left(2) + pill_width(2) - 18, 10.5f}, body());
    EXPECT_EQ(merged.close, 2u);
    EXPECT_FALSE(merged.focus);  // the close button's click does not focus
}

TEST_F(Strip, NewTabChipFollowsTheLastPill) {
    click({pill_left(3) + 8, 10}, body());
    EXPECT_TRUE(merged.new_tab);
    EXPECT_FALSE(merged.focus);
}

TEST_F(Strip, RenameFieldReplacesThePillAndEnterWithEscapeSetsBoth) {
    rename_target = 2;
    rename_text = "build";
    enter = escape = true;
    step({-100, -100}, false, body());
    EXPECT_TRUE(merged.commit_rename);
    EXPECT_TRUE(merged.cancel_rename);  // the App applies commit first
}

TEST_F(Strip, BellFlashAsksForTheRepaintThatEndsIt) {
    tabs[1].bell_at = now - 449ms;
    step({-100, -100}, false, body());
    EXPECT_EQ(repaints.back(), 1ms);
    tabs[1].bell_at = now - 451ms;
    step({-100, -100}, false, body());
    EXPECT_EQ(repaints.back(), std::nullopt);
}

TEST_F(Strip, ClosedChipOpensTheListAndAPickReopens) {
    closed = {{"vim", "/tmp", 41, 4}, {"htop", std::nullopt, 40, 2}};
    const float plus_w = ui::text_width(style::proportional(13), 13 * style::ui_scale(), "+") + 16;
    const float chip_x = pill_left(3) + std::max(plus_w, 26.0f) + 6 + 10;
    click({chip_x, 10}, body());
    // The menu sits under the chip; its rows follow the header line.
    ImGuiWindow* menu = nullptr;
    for (ImGuiWindow* w : ctx->Windows)
        if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) menu = w;
    ASSERT_NE(menu, nullptr) << "the drop-down is open";
    EXPECT_FALSE(merged.reopen);
    // Walk down the menu: the first row hit is the newest closed tab, and the
    // pick closes the menu.
    for (float y = menu->Pos.y + 2; y < menu->Pos.y + menu->Size.y && !merged.reopen; y += 3)
        click({menu->Pos.x + menu->WindowPadding.x + 10, y}, body());
    EXPECT_EQ(merged.reopen, 41u);
    bool open = true;
    step({-100, -100}, false, [&] {
        body()();
        open = ImGui::IsPopupOpen("closed-tabs");
    });
    EXPECT_FALSE(open);
}

TEST_F(Strip, AnOverflowingRowScrollsToEachActiveTabWithoutAScrollBar) {
    window_size = {420, 60};
    tabs.clear();
    for (TabId id = 1; id <= 8; ++id) tabs.push_back({id, "~/work/project-" + std::to_string(id), std::nullopt, now});
    std::size_t active = 0;
    const auto top = [&] {
        tabstrip::TopStripInput in{.strip = {.tabs = tabs, .active = active, .now = now}, .width = 420};
        tabstrip::TabStripResult r;
        (void)tabstrip::top_strip_ui(in, r);
    };
    const auto row = [&] {
        for (ImGuiWindow* w : ctx->Windows)
            if (std::string_view(w->Name).find("tab-row") != std::string_view::npos) return w;
        return static_cast<ImGuiWindow*>(nullptr);
    };
    step({-100, -100}, false, top);
    step({-100, -100}, false, top);
    ASSERT_NE(row(), nullptr);
    ASSERT_GT(row()->ScrollMax.x, 0) << "eight pills fit in 420 points";
    // Too many to fit even cut to the least: the inactive ones without close buttons, and the row scrolls.
    fit = {tabstrip::kLeastPillChars, false};
    for (std::size_t i : {7u, 0u, 4u, 7u}) {
        active = fitted_active = i;
        step({-100, -100}, false, top);  // the row follows the frame after
        step({-100, -100}, false, top);
        ImGuiWindow* w = row();
        EXPECT_FALSE(w->ScrollbarX || w->ScrollbarY) << i;
        // Pills start at the row's left edge, side by side.
        const float left = pill_left(i) - w->Scroll.x, right = left + pill_width(i);
        EXPECT_GE(left, 0) << "tab " << i << " is cut on the left";
        EXPECT_LE(right, w->Size.x) << "tab " << i << " is cut on the right";
    }
    // The wheel over the row scrolls it back towards the first pill.
    const float before = row()->Scroll.x;
    ASSERT_GT(before, 0);
    ImGui::GetIO().MouseWheel = 1;
    step({row()->Pos.x + 20, row()->Pos.y + 8}, false, top);
    ImGui::GetIO().MouseWheel = 0;
    step({row()->Pos.x + 20, row()->Pos.y + 8}, false, top);
    EXPECT_LT(row()->Scroll.x, before);
}

// --- the sidebar ---

struct Sidebar : TabViews {
    std::vector<sb::SidebarRow> rows;
    std::vector<sb::ClosedRow> closed;
    std::optional<TabId> rename_target;
    std::string rename_text;
    bool rail = false, collapsed = false;
    std::optional<float> live;
    sb::Requests requests;
    sb::PanelFold fold;

    void SetUp() override {
        window_size = {200, 600};
        padding = {8, 8};
        TabViews::SetUp();
        rows = {{.number = 0, .title = "zsh", .cwd = std::nullopt, .tab_id = 5, .highlighted = true, .active = true},
                {.number = 1, .title = "vim", .cwd = "/tmp/work", .tab_id = 6},
                {.number = std::nullopt, .title = "logs", .cwd = std::nullopt, .tab_id = 7, .in_tray = true}};
    }
    std::function<void()> body() {
        return [this] {
            const sb::SidebarInput in{.rows = rows,
                                      .closed = closed,
                                      .open_tabs = rows.size(),
                                      .rename_target = rename_target,
                                      .rename_text = &rename_text,
                                      .rail = rail,
                                      .collapsed = collapsed,
                                      .saved_width = 200,
                                      .live_width = &live};
            sb::PanelFold f;
            const sb::Requests r = sb::tabs_sidebar_ui(in, f);
            requests.insert(requests.end(), r.begin(), r.end());
            if (f.kind != sb::PanelFold::Kind::Keep) fold = f;
        };
    }
    ImVec2 list_origin() {
        step({-100, -100}, false, body());
        // The list child starts under the header row, the count line and the gaps.
        ImGuiWindow* list = nullptr;
        for (ImGuiWindow* w : ctx->Windows)
            if (std::string_view(w->Name).find("tab-list") != std::string_view::npos) list = w;
        return list ? list->Pos : ImVec2{-1, -1};
    }
};

TEST_F(Sidebar, RowClicksPushGoThenBeginRename) {
    const ImVec2 o = list_origin();
    ASSERT_GE(o.x, 0);
    // Row two (40 high, with its folder) starts 20 + 2 below the first.
    double_click({o.x + 40, o.y + 22 + 10}, body());
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front(), (sb::SidebarRequest{Kind::Go, 6}));
    EXPECT_EQ(requests.back(), (sb::SidebarRequest{Kind::BeginRename, 6}));
}

TEST_F(Sidebar, CloseButtonPushesCloseAlone) {
    const ImVec2 o = list_origin();
    const float right = o.x + 184;  // 200 less the 8-point margins
    click({right - 10, o.y + 10}, body());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (sb::SidebarRequest{Kind::Close, 5}));
}

TEST_F(Sidebar, MenuOffersBringItBackOnlyForTrayRows) {
    const ImVec2 o = list_origin();
    const float tray_y = o.y + 22 + 42 + 10;
    step({o.x + 40, tray_y}, false, body());
    step({o.x + 40, tray_y}, false, body(), true);
    step({o.x + 40, tray_y}, false, body(), false);
    ImGuiWindow* menu = nullptr;
    for (ImGuiWindow* w : ctx->Windows)
        if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) menu = w;
    ASSERT_NE(menu, nullptr);
    // The second entry is "bring it back"; it pushes Go for the tray tile.
    const float entry_h = ImGui::GetTextLineHeightWithSpacing();
    const ImVec2 second{menu->Pos.x + 20, menu->Pos.y + menu->WindowPadding.y + entry_h * 1.5f};
    click(second, body());
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), (sb::SidebarRequest{Kind::Go, 7}));
}

TEST_F(Sidebar, GripDragAndDoubleClick) {
    // Drag the unfolded edge to 80: the live width follows; release folds.
    const float edge = 199;
    step({edge, 300}, false, body());
    step({edge, 300}, true, body());
    step({120, 300}, true, body());
    step({80, 300}, true, body());
    ASSERT_TRUE(live);
    EXPECT_FLOAT_EQ(*live, 80);
    step({80, 300}, false, body());
    EXPECT_EQ(fold, (sb::PanelFold{sb::PanelFold::Kind::Fold, 0}));
    EXPECT_FALSE(live);

    // The rail dragged outward to 300 unfolds at 300.
    fold = {};
    rail = collapsed = true;
    window_size = {50, 600};
    padding = {4, 8};
    step({49, 300}, false, body());
    step({49, 300}, true, body());
    step({200, 300}, true, body());
    step({300, 300}, true, body());
    step({300, 300}, false, body());
    EXPECT_EQ(fold, (sb::PanelFold{sb::PanelFold::Kind::Unfold, 300}));

    // A double-click on the rail's edge unfolds at the saved width and does not drag.
    fold = {};
    double_click({49, 300}, body());
    EXPECT_EQ(fold, (sb::PanelFold{sb::PanelFold::Kind::Unfold, 200}));
}

TEST_F(Sidebar, FoldTogglesPushSetFolded) {
    // The list header's toggle sits at the right end of the header row.
    click({188, 8 + 8}, body());
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), (sb::SidebarRequest{Kind::SetFolded, 1}));

    requests.clear();
    rail = collapsed = true;
    window_size = {50, 600};
    padding = {4, 8};
    step({-100, -100}, false, body());
    click({25, 8 + 6}, body());  // the rail head's "»"
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), (sb::SidebarRequest{Kind::SetFolded, 0}));
}

TEST_F(Sidebar, ClosedSectionRowReopens) {
    closed = {{"vim", "/tmp", 41, 4}};
    step({-100, -100}, false, body());
    const ImVec2 o = list_origin();
    // After the rows (20, 40, 20 and the gaps), 8 of space, the label and 2 more.
    const float label_h = style::font_size(style::TextStyle::Monospace);
    const float y = o.y + 22 + 42 + 22 + 8 + 2 + label_h + 2 + 2 + 2 + 10;
    click({o.x + 40, y}, body());
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), (sb::SidebarRequest{Kind::ReopenClosed, 41}));
}

TEST_F(Sidebar, RailRowsGoAndRename) {
    rail = collapsed = true;
    window_size = {50, 600};
    padding = {4, 8};
    step({-100, -100}, false, body());
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : ctx->Windows)
        if (std::string_view(w->Name).find("rail-rows") != std::string_view::npos) list = w;
    ASSERT_NE(list, nullptr);
    double_click({list->Pos.x + 20, list->Pos.y + 27 + 12}, body());
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front(), (sb::SidebarRequest{Kind::Go, 6}));
    EXPECT_EQ(requests.back(), (sb::SidebarRequest{Kind::BeginRename, 6}));

    // The rename box floats beside the row and Escape cancels.
    requests.clear();
    rename_target = 6;
    step({-100, -100}, false, body());
    ImGuiWindow* box = ImGui::FindWindowByName("##rail-rename6");
    ASSERT_NE(box, nullptr);
    EXPECT_FLOAT_EQ(box->Pos.x, list->Pos.x + list->Size.x + 8);
}

}  // namespace
}  // namespace tallowin::app
