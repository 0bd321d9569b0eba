// The App's central panel: the deck view's header buttons reach the App's
// own tab operations (minimize, zoom, close) with real shells behind them.

#include "views/deck/deck_view_geometry.hpp"
#include "app/tests/gui/app_fixture.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tallowin::app::testing {
namespace {

// The deck inside the central panel's margins, in the room the tab panels left.
deck::Rect deck_area(const App& app) {
    const deck::Rect r = app.views.deck_room;
    return {r.min_x + 14, r.min_y + 12, r.max_x - 14, r.max_y - 12};
}

std::optional<deck::Rect> placement_of(App& app, TabId id, deck::Rect tiles) {
    for (const auto& p : app.tab_deck.deck().layout_cells(tiles))
        if (p.tab == id) return p.rect;
    return std::nullopt;
}

void click(Headless& h, deck::Vec2 at) {
    testing::click(h, ImVec2{at.x, at.y});
    h.frame();
}

deck::Vec2 button(deck::Rect tile, deckview::HeaderKind kind) {
    const int position = kind == deckview::HeaderKind::Close    ? 0
                         : kind == deckview::HeaderKind::Zoom   ? 1
                         : kind == deckview::HeaderKind::Column ? 2
                                                                : 3;
    return deckview::header_button_rect(tile, position).center();
}

// An App with two shell tiles side by side, the pointer outside the window.
App& two_shells(Headless& h) {
    App& app = h.make(h.fakes());
    ImGui::GetIO().MousePos = {-1000, -1000};
    h.frame();
    app.new_shell_tab();
    h.frame();
    EXPECT_EQ(app.tab_deck.tabs().size(), 2u);
    return app;
}

TEST(DeckPanel, HeaderButtonsMinimizeZoomAndCloseThroughTheApp) {
    Headless h;
    LogCapture log;
    App& app = two_shells(h);
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    const TabId first = app.tab_deck.tabs()[0].id, second = app.tab_deck.tabs()[1].id;
    ASSERT_EQ(app.tab_deck.active_id(), second);
    const deck::Rect kDeckArea = deck_area(app);

    // "–" on the focused tile: into the tray, the focus moves to the other tile.
    const auto tile = placement_of(app, second, kDeckArea);
    ASSERT_TRUE(tile);
    click(h, button(*tile, deckview::HeaderKind::Minimize));
    EXPECT_FALSE(app.tab_deck.deck().locate(second));
    EXPECT_EQ(app.tab_deck.deck().tray_tabs(), std::vector<TabId>{second});
    EXPECT_EQ(app.tab_deck.active_id(), first);

    // The tray strip now takes the deck's bottom 30.5 points.
    const deck::Rect tiles{kDeckArea.min_x, kDeckArea.min_y, kDeckArea.max_x, kDeckArea.max_y - 30.5f};
    const auto left = placement_of(app, first, tiles);
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, tiles);
    click(h, button(*left, deckview::HeaderKind::Zoom));
    EXPECT_EQ(app.tab_deck.zoom(), first);

    // Zoomed, the tile takes the tray's room too; "×" closes the tab.
    click(h, button(kDeckArea, deckview::HeaderKind::Close));
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    EXPECT_EQ(app.tab_deck.tabs()[0].id, second);
    EXPECT_FALSE(app.tab_deck.zoom());
    // The one tab left comes out of the tray on the next pass.
    EXPECT_TRUE(app.tab_deck.deck().locate(second));
    EXPECT_TRUE(log.has("close_tab :: idx=0 id=" + std::to_string(first) + " "));
}

// A window drawn over the deck takes its own clicks: the tile beneath keeps
// its focus, and the same click without the window does move it.
TEST(DeckPanel, AClickOnAWindowOverATileLeavesTheFocusAlone) {
    Headless h;
    App& app = two_shells(h);
    ASSERT_EQ(app.tab_deck.tabs().size(), 2u);
    const TabId first = app.tab_deck.tabs()[0].id, second = app.tab_deck.tabs()[1].id;
    ASSERT_TRUE(app.focus_tab_by_id(first));
    h.frame();
    const auto tile = placement_of(app, second, deck_area(app));
    ASSERT_TRUE(tile);
    // Inside the second tile's body and inside the centred keyboard reference.
    const deck::Vec2 at{tile->min_x + 40, tile->center().y};
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ASSERT_GT(at.x, display.x / 2 - 240);

    app.views.palette.open = true;
    app.views.palette.reference = true;
    h.frame();
    click(h, at);
    EXPECT_TRUE(app.views.palette.open);
    EXPECT_EQ(app.tab_deck.active_id(), first);

    app.views.palette.open = false;
    app.views.palette.reference = false;
    h.frame();
    click(h, at);
    EXPECT_EQ(app.tab_deck.active_id(), second);
}

} // namespace
} // namespace tallowin::app::testing
