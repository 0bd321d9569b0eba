// The deck view driven frame by frame with synthetic mouse input, headless.
#include "views/deck/deck_view.hpp"
#include "ui/style.hpp"
#include "base/log.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tallowin::app::deckview {
namespace {

// Runs deck_ui against a deck, tab list and focus that the test owns, one ImGui frame per call and
// with no renderer behind it. A test fills the fields, calls frame() once to get a layout, aims at
// a rectangle from rect_of(), then plays press, move and release as further frames. The hooks
// write their effects back into the same fields, so the outcome is read from the deck, active,
// saves and the captured log lines. Order matters: rect_of() relies on the result of the latest
// frame.
struct DeckViewFixture : ::testing::Test {
    ImGuiContext* ctx = nullptr;
    deck::Deck deck;
    std::vector<DeckTab> tabs;
    std::optional<TabId> active;
    std::optional<TabId> zoomed;
    std::optional<DeckDrag> drag;
    // Counts calls of the save hook, so a test can tell one write at release from writes during a
    // drag.
    int saves = 0;
    std::vector<TabId> focused, closed, minimized;
    std::vector<std::string> log;
    int listener = 0;
    // Same size and origin as the display and the ImGui window, so mouse, window and deck
    // coordinates are one system.
    Rect area{0, 0, 1000, 700};
    DeckFrame last;

    void SetUp() override {
        ctx = ui::testing::fresh_context();
        style::install(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1000, 700};
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels builds the font atlas, which NewFrame() needs and no render
        // backend does here; the pixels themselves are dropped.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        listener = base::log::add_listener(
            [this](base::log::Level, std::string_view, std::string_view m) { log.emplace_back(m); });
    }
    void TearDown() override {
        // The listener captured this fixture's pointer, and gtest makes a new fixture for each
        // test, so it has to go before the object does.
        base::log::remove_listener(listener);
        ImGui::DestroyContext(ctx);
    }

    // Plays one whole ImGui frame with the given pointer and keys. ImGui finds clicks and releases
    // by comparing the button with the previous frame, so a click takes at least a frame with the
    // button down and another with it up. Only the left button is written; another button set by a
    // test keeps its state across calls.
    void frame(deck::Vec2 mouse, bool down, bool shift = false, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = {mouse.x, mouse.y};
        io.MouseDown[0] = down;
        io.KeyShift = shift;
        io.KeyCtrl = ctrl;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1000, 700});
        // Without NoMove, a drag that starts on the window's bare background could move the window
        // instead of reaching the deck.
        ImGui::Begin("deck", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        // The state is rebuilt for each frame; what must outlast it, such as a drag in progress or
        // the zoomed tab, lives in the fixture.
        DeckState state{.deck = deck, .preset = deck::kPresetOps, .tabs = tabs, .active = active,
                        .zoomed = zoomed, .drag = drag};
        // The focus hook must set active as well as note the id, since the next frame and the
        // tests read it. The close hook only notes the id: the tab stays in the list.
        DeckHooks hooks{.draw_body = nullptr,
                        .pump = nullptr,
                        .focus = [this](TabId id) { focused.push_back(id); active = id; },
                        .close = [this](TabId id) { closed.push_back(id); },
                        .minimize = [this](TabId id) { minimized.push_back(id); },
                        .save = [this] { ++saves; }};
        last = deck_ui(state, hooks, area);
        ImGui::End();
        ImGui::Render();
    }
    // Press at `from`, move through `to` and release there.
    void drag_gesture(deck::Vec2 from, deck::Vec2 to, bool shift) {
        // A frame with the button still up puts the pointer over the tile first, so the next one
        // is a fresh press at that spot.
        frame(from, false, shift);
        frame(from, true, shift);
        frame({(from.x + to.x) / 2, (from.y + to.y) / 2}, true, shift);
        frame(to, true, shift);
        frame(to, false, shift);
    }
    // Lays the deck out again from its present weights inside the last frame's tile area. A tab
    // with no tile, such as one in the tray, gives a default rectangle.
    Rect rect_of(TabId id) {
        for (const auto& p : deck.layout_cells(last.tiles_rect))
            if (p.tab == id) return p.rect;
        return {};
    }
    void two_by_one() {
        tabs = {{.id = 1, .title = "one"}, {.id = 2, .title = "two"}};
        deck.rows = {{.cells = {{1, 1.0f}, {2, 1.0f}}, .weight = 1.0f}};
        active = 1;
    }
};

// The second frame is the point: the layout line must still be in the log just once. The pointer
// at -100 stays off the window, so nothing is hovered.
TEST_F(DeckViewFixture, FirstFrameOfAnEmptyDeckBuildsTheOpsLayoutOnce) {
    tabs = {{.id = 9, .title = "zsh"}};
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    EXPECT_EQ(std::count(log.begin(), log.end(), "deck :: built ops layout — 1 tile(s) in 1 row(s)"), 1);
    EXPECT_EQ(last.tiles_rect, area);
}

// Five points of travel with Shift held still count as a click: the order stays, nothing is saved
// and the pressed tile gets the focus.
TEST_F(DeckViewFixture, ShiftDragReleasedNearThePressOnlyFocuses) {
    two_by_one();
    frame({-100, -100}, false);
    const deck::Vec2 c = rect_of(2).center();
    drag_gesture(c, {c.x + 5.0f, c.y}, true);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(deck.rows[0].cells[1].tab, 2u);
    EXPECT_EQ(active, 2u);
    EXPECT_FALSE(drag);
}

// The centre of tile 2 is half way across it, between the outer thirds that would slot the tile
// before or after. The frames are played by hand so the drag can be checked before the release.
TEST_F(DeckViewFixture, ShiftDragOntoTheMiddleThirdSwapsAndSavesOnceAtRelease) {
    two_by_one();
    frame({-100, -100}, false);
    const deck::Vec2 from = rect_of(1).center(), to = rect_of(2).center();
    frame(from, false, true);
    frame(from, true, true);
    frame(to, true, true);
    EXPECT_EQ(saves, 0);  // nothing written during the drag
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->kind, DeckDrag::Kind::Move);
    frame(to, false, true);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(deck.rows[0].cells[0].tab, 2u);
    EXPECT_EQ(deck.rows[0].cells[1].tab, 1u);
    EXPECT_NE(std::find(log.begin(), log.end(), "deck :: ⇧-drag moved tab 1 → Swap(2)"), log.end());
    EXPECT_EQ(active, 1u);
}

TEST_F(DeckViewFixture, GutterDragChangesOnlyTheTwoNeighbours) {
    tabs = {{.id = 1, .title = "a"}, {.id = 2, .title = "b"}, {.id = 3, .title = "c"}};
    deck.rows = {{.cells = {{1, 1.0f}, {2, 1.0f}, {3, 1.0f}}, .weight = 1.0f}};
    active = 1;
    frame({-100, -100}, false);
    const Rect a = rect_of(1);
    const deck::Vec2 gutter{a.max_x + deck::kGap / 2, a.center().y};
    drag_gesture(gutter, {gutter.x + 60.0f, gutter.y}, false);
    const auto& cells = deck.rows[0].cells;
    EXPECT_GT(cells[0].weight, 1.0f);
    // What the left tile gains its neighbour loses, so the pair still weighs 2; the third weight
    // must be untouched, hence the exact comparison.
    EXPECT_FLOAT_EQ(cells[0].weight + cells[1].weight, 2.0f);
    EXPECT_EQ(cells[2].weight, 1.0f);
    EXPECT_EQ(saves, 1);
}

TEST_F(DeckViewFixture, RightColumnGutterDraggedLeftWidensTheColumn) {
    tabs = {{.id = 1, .title = "a"}, {.id = 2, .title = "col"}};
    deck.rows = {{.cells = {{1, 1.0f}}, .weight = 1.0f}};
    deck.columns = {{.tab = 2, .weight = 1.0f, .side = deck::Side::Right}};
    active = 1;
    frame({-100, -100}, false);
    const Rect col = rect_of(2);
    // A right-hand column has its gutter on its left edge, so moving to a smaller x makes it
    // wider.
    const deck::Vec2 gutter{col.min_x - deck::kGap / 2, col.center().y};
    drag_gesture(gutter, {gutter.x - 80.0f, gutter.y}, false);
    EXPECT_GT(deck.columns[0].weight, 1.0f);
    frame({-100, -100}, false);
    EXPECT_GT(rect_of(2).width(), col.width());
}

TEST_F(DeckViewFixture, ZoomedTabThatIsGoneReturnsToTheGrid) {
    two_by_one();
    zoomed = 2;
    frame({-100, -100}, false);
    EXPECT_EQ(last.tiles_rect, area);
    // The tab leaves the list while the deck still has its cell and zoomed still names it; the
    // next frame must clear the zoom.
    tabs.pop_back();
    frame({-100, -100}, false);
    EXPECT_FALSE(zoomed);
    EXPECT_NE(std::find(log.begin(), log.end(), "deck :: zoomed tab 2 is gone — back to the grid"), log.end());
}

TEST_F(DeckViewFixture, TrayChipClickRestoresFocusesAndSaves) {
    two_by_one();
    // Minimizing on the deck itself bypasses the hooks, so saves is still 0 and the one save
    // expected below comes from the chip click.
    ASSERT_TRUE(deck.minimize(2));
    frame({-100, -100}, false);
    ASSERT_EQ(last.tiles_rect.max_y, 700.0f - 30.5f);  // the tray strip takes its room
    // The first chip starts after "// TRAY" and 12 points; aim inside it.
    const deck::Vec2 chip{70.0f, 700.0f - 12.0f};
    frame(chip, false);
    frame(chip, true);
    frame(chip, false);
    EXPECT_EQ(deck.rows[0].cells.size(), 2u);
    EXPECT_EQ(deck.rows[0].cells[1].tab, 2u);
    EXPECT_EQ(active, 2u);
    EXPECT_EQ(saves, 1);
    frame({-100, -100}, false);
    EXPECT_EQ(last.tiles_rect, area);
}

TEST_F(DeckViewFixture, MinimizedActiveTabComesBackAndIsSaved) {
    two_by_one();
    ASSERT_TRUE(deck.minimize(2));
    // A focused tab may not stay in the tray: one frame without any input puts its tile back and
    // saves.
    active = 2;
    frame({-100, -100}, false);
    EXPECT_TRUE(deck.locate(2));
    EXPECT_EQ(saves, 1);
}

TEST_F(DeckViewFixture, CtrlDragResizesBothAxesAndSavesOnceAtRelease) {
    tabs = {{.id = 1, .title = "a"}, {.id = 2, .title = "b"}, {.id = 3, .title = "c"}, {.id = 4, .title = "d"}};
    deck.rows = {{.cells = {{1, 1.0f}, {2, 1.0f}}, .weight = 1.0f}, {.cells = {{3, 1.0f}, {4, 1.0f}}, .weight = 1.0f}};
    active = 1;
    frame({-100, -100}, false);
    const deck::Vec2 from = rect_of(1).center();
    // 100 points across a 1000-point row of weight 2, 70 down 700 points of rows of weight 2.
    const deck::Vec2 to{from.x + 100.0f, from.y + 70.0f};
    frame(from, false, false, true);
    frame(from, true, false, true);
    frame({from.x + 50.0f, from.y + 35.0f}, true, false, true);
    frame(to, true, false, true);
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->kind, DeckDrag::Kind::Resize);
    EXPECT_TRUE(drag->moved);
    EXPECT_EQ(saves, 0);  // nothing written while the drag lasts
    frame(to, false, false, true);
    EXPECT_FALSE(drag);
    EXPECT_EQ(saves, 1);
    // 100 / 1000 of a total weight of 2 is 0.2, and 70 / 700 of 2 is 0.2 too: tile 1 and its row
    // go from 1 to 1.2, their neighbours to 0.8.
    EXPECT_NEAR(deck.rows[0].cells[0].weight, 1.2f, 1e-4f);
    EXPECT_NEAR(deck.rows[0].cells[1].weight, 0.8f, 1e-4f);
    EXPECT_NEAR(deck.rows[0].weight, 1.2f, 1e-4f);
    EXPECT_NEAR(deck.rows[1].weight, 0.8f, 1e-4f);
    EXPECT_EQ(deck.rows[1].cells[0].weight, 1.0f);  // the other row's cells stay
}

TEST_F(DeckViewFixture, CtrlClickWithoutMovementOnlyFocuses) {
    two_by_one();
    frame({-100, -100}, false);
    const deck::Vec2 c = rect_of(2).center();
    frame(c, false, false, true);
    frame(c, true, false, true);
    frame(c, false, false, true);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(active, 2u);
    EXPECT_FALSE(drag);
    EXPECT_EQ(deck.rows[0].cells[0].weight, 1.0f);
}

TEST_F(DeckViewFixture, ShiftDropOnAThirdSlotsTheTileBeforeOrAfter) {
    struct Case {
        TabId dragged, onto;
        float fraction;  // across the target tile
        std::vector<TabId> order;
        // The log line expected for the move; empty means no move, and then no save is expected
        // either.
        std::string logged;
    };
    // The index counts slots with the dragged tile still in its row. Dropping 1 at 0.2 of tile 3
    // gives index 2, before tile 3, and once 1 has left its old slot the order is 2, 1, 3. At 0.8
    // the index is 3, the row's end, giving 2, 3, 1.
    const std::vector<Case> cases = {
        {1, 3, 0.2f, {2, 1, 3}, "deck :: ⇧-drag moved tab 1 → Into { row: 0, index: 2 }"},
        {1, 3, 0.8f, {2, 3, 1}, "deck :: ⇧-drag moved tab 1 → Into { row: 0, index: 3 }"},
        {3, 1, 0.2f, {3, 1, 2}, "deck :: ⇧-drag moved tab 3 → Into { row: 0, index: 0 }"},
        {3, 1, 0.8f, {1, 3, 2}, "deck :: ⇧-drag moved tab 3 → Into { row: 0, index: 1 }"},
        // Just after its own place: nothing moves, the release only focuses.
        {1, 2, 0.2f, {1, 2, 3}, ""},
    };
    for (const Case& c : cases) {
        tabs = {{.id = 1, .title = "a"}, {.id = 2, .title = "b"}, {.id = 3, .title = "c"}};
        deck.rows = {{.cells = {{1, 1.0f}, {2, 1.0f}, {3, 1.0f}}, .weight = 1.0f}};
        // No case drags tab 2, so finding the dragged tab active afterwards proves that the
        // gesture moved the focus.
        active = 2;
        saves = 0;
        log.clear();
        frame({-100, -100}, false);
        const Rect target = rect_of(c.onto);
        drag_gesture(rect_of(c.dragged).center(),
                     {target.min_x + c.fraction * target.width(), target.center().y}, true);
        std::vector<TabId> order;
        for (const auto& cell : deck.rows.at(0).cells) order.push_back(cell.tab);
        EXPECT_EQ(order, c.order) << c.dragged << " onto " << c.onto << " at " << c.fraction;
        EXPECT_EQ(active, c.dragged);
        EXPECT_EQ(saves, c.logged.empty() ? 0 : 1);
        if (!c.logged.empty()) {
            EXPECT_NE(std::find(log.begin(), log.end(), c.logged), log.end()) << c.logged;
        }
    }
}

TEST_F(DeckViewFixture, TrayMenuCloseItClosesWithoutBringingTheTileBack) {
    two_by_one();
    ASSERT_TRUE(deck.minimize(2));
    frame({-100, -100}, false);
    const deck::Vec2 chip{70.0f, 700.0f - 12.0f};
    ImGuiIO& io = ImGui::GetIO();
    frame(chip, false);
    // frame() leaves the right button alone, so it is set here and holds until it is cleared
    // below.
    io.MouseDown[1] = true;
    frame(chip, false);
    io.MouseDown[1] = false;
    frame(chip, false);
    frame(chip, false);  // a new popup is sized and placed on its second frame
    // The chip menu: "bring it back", then "close it" one row below.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_FALSE(g.OpenPopupStack.empty());
    ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    const ImVec2 first = menu->DC.CursorStartPos;
    // Skips the first entry's height and the spacing, then goes half an entry further, to land in
    // the middle of the second one.
    const deck::Vec2 close_it{first.x + 6.0f,
                              first.y + ImGui::GetFrameHeight() + g.Style.ItemSpacing.y + ImGui::GetFrameHeight() / 2};
    frame(close_it, false);
    frame(close_it, true);
    frame(close_it, false);
    EXPECT_EQ(closed, std::vector<TabId>{2});
    // The close hook leaves tab 2 in the list, so this shows that the menu click did not restore
    // the tile on its way.
    EXPECT_FALSE(deck.locate(2));
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(active, 1u);
}

}  // namespace
}  // namespace tallowin::app::deckview
