// Closing tabs and the recently-closed list, with real shells on real
// pseudo-terminals and a clock the tests move.

#include "app_fixture.hpp"

#include "base/files.hpp"
#include "scrollback/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sets up an app with real shells and a log that keeps debug lines. Closed tabs read their time
// from `now`, which stands still until a test moves it, so deadlines are reached without waiting.
// In the tests, close_tab takes a position in the tab list, while reopening, minimizing and
// focusing take a tab's id.
class ClosedTabsFixture : public ::testing::Test {
protected:
    Headless h;
    LogCapture log{"debug"};
    SteadyClock::time_point now = SteadyClock::now();

    // The app's own first tabs count towards `shells`; only the missing ones are opened. The clock
    // is replaced before any tab is closed, so no deadline is reckoned from the real time.
    App& make(std::size_t shells) {
        AppDeps deps;
        deps.command_bar_shell = false;
        deps.data_dir = h.dir / "data";
        App& app = h.make(std::move(deps));
        app.tab_deck.closed.now = [this] { return now; };
        while (app.tab_deck.tabs().size() < shells) app.new_shell_tab();
        return app;
    }

    static std::vector<TabId> ids(const App& app) {
        std::vector<TabId> out;
        for (const auto& t : app.tab_deck.tabs()) out.push_back(t.id);
        return out;
    }

    // Looks only at the minimized tiles. A tab that is closed and held is in neither the tray nor
    // the deck's body.
    static bool in_tray(const App& app, TabId id) {
        return std::any_of(app.tab_deck.deck().minimized.begin(), app.tab_deck.deck().minimized.end(),
                           [id](const deck::MinimizedTile& m) { return m.tab == id; });
    }

    // Waits until the tab's shell has ended (it was told to exit).
    static bool wait_exited(tab::Tab& t) {
        // This uses the real clock, not `now`, because a real process needs real time to end. The
        // limit turns a shell that hangs into a failed check instead of an endless loop.
        const auto end = SteadyClock::now() + 5s;
        while (SteadyClock::now() < end) {
            // `exited` is read right after pumping because no frames run in this loop to do that
            // work for the tab.
            t.pump();
            if (t.exited) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(ClosedTabsFixture, AHeldTabComesBackWhereItWasWithItsShell) {
    App& app = make(3);
    ASSERT_EQ(ids(app), (std::vector<TabId>{1, 2, 3}));
    // Place and pid are noted before the close, to show later that the same process came back to
    // the same spot and not a new shell.
    const auto where = app.tab_deck.deck().locate(2);
    const auto pid = app.tab_deck.tabs()[1].terminal()->pid();
    // Focus, zoom, rename and drag are all put on tab 2, so the close has to clear each of them;
    // one left over would name a tab that is no longer open.
    ASSERT_TRUE(app.tab_deck.activate(2));
    ASSERT_TRUE(app.tab_deck.set_zoom(2));
    app.views.rename.target = 2;
    app.views.deck_drag = deckview::DeckDrag{deckview::DeckDrag::Kind::Move, false, 2};
    app.close_tab(1);

    // The stack trace of a close is a debug line; the info line is one line.
    bool info_line = false, trace_at_debug = false;
    // Debug compares greater than Info, so `<= Info` leaves the debug trace out and checks that no
    // line at Info or below it carries a backtrace.
    for (const auto& line : log.lines()) {
        info_line |= line.level == base::log::Level::Info &&
                     line.text == "close_tab :: idx=1 id=2 remaining=2 held=true";
        trace_at_debug |= line.level == base::log::Level::Debug && line.text.starts_with("close_tab :: backtrace:\n");
        if (line.level <= base::log::Level::Info) {
            EXPECT_EQ(line.text.find("backtrace"), std::string::npos);
        }
    }
    EXPECT_TRUE(info_line);
    EXPECT_TRUE(trace_at_debug);
    EXPECT_TRUE(log.has("closed :: holding tab 2 for 5 min"));
    EXPECT_TRUE(log.has("closed :: 1 closed tab(s) waiting"));
    EXPECT_EQ(ids(app), (std::vector<TabId>{1, 3}));
    EXPECT_EQ(app.tab_deck.active(), 1u);  // still tab 3
    EXPECT_FALSE(app.tab_deck.deck().locate(2));
    EXPECT_FALSE(app.tab_deck.zoom());
    EXPECT_FALSE(app.views.rename.target);
    EXPECT_FALSE(app.views.deck_drag);
    ASSERT_EQ(app.tab_deck.closed.rows().size(), 1u);
    EXPECT_EQ(app.tab_deck.closed.rows()[0].id, 2u);
    EXPECT_TRUE(app.tab_deck.closed.rows()[0].running);
    EXPECT_EQ(app.tab_deck.closed.rows()[0].kind, tab::TabKind::Terminal);

    // The zoom is put on tab 3 first, so that finding it on tab 2 after the reopening shows that
    // it moved.
    ASSERT_TRUE(app.tab_deck.set_zoom(3));
    ASSERT_TRUE(app.reopen_closed(2));
    EXPECT_TRUE(log.has("closed :: reopened tab 2"));
    EXPECT_EQ(ids(app), (std::vector<TabId>{1, 2, 3}));
    EXPECT_EQ(app.tab_deck.active(), 1u);
    EXPECT_EQ(app.tab_deck.zoom(), 2u);  // the zoom follows the focus
    EXPECT_EQ(app.tab_deck.deck().locate(2), where);
    EXPECT_EQ(app.tab_deck.tabs()[1].terminal()->pid(), pid);
    EXPECT_TRUE(app.tab_deck.closed.empty());
    EXPECT_FALSE(app.reopen_closed(2));  // only once
}

// With no waiting time the close is final at once: nothing is held, and the scrollback file goes
// with the tab.
TEST_F(ClosedTabsFixture, WindowZeroEndsTheTabAndItsScrollbackFile) {
    App& app = make(2);
    app.prefs.config.reopen_window_min = 0;
    // The file is named by the tab's key, not its id, and has to be looked up while the tab is
    // still open.
    const auto file = scrollback::path(app.saving.persist.data_dir, app.tab_deck.tabs()[1].key);
    ASSERT_TRUE(file);
    fs::create_directories(file->parent_path());
    ASSERT_TRUE(base::write_file_atomic(*file, "old output"));
    app.close_tab(1);
    EXPECT_TRUE(log.has("held=false"));
    EXPECT_FALSE(fs::exists(*file));
    EXPECT_TRUE(app.tab_deck.closed.empty());
    EXPECT_FALSE(app.reopen_newest());
    EXPECT_TRUE(log.has("closed :: nothing to reopen"));
    app.close_tab(7);  // past the end: nothing
    EXPECT_EQ(app.tab_deck.tabs().size(), 1u);
}

// Closing position 0 twenty-five times takes tabs 1 to 25 in turn and leaves tab 26 open. The 25th
// close goes over the limit of 24, so tab 1 is ended and tabs 2 to 25 stay held.
TEST_F(ClosedTabsFixture, TheTwentyFifthHeldTabEndsTheOldest) {
    App& app = make(26);
    for (int i = 0; i < 25; ++i) app.close_tab(0);
    EXPECT_EQ(app.tab_deck.closed.size(), 24u);
    EXPECT_TRUE(log.has("closed :: ended tab 1 to make room (24 closed tabs at most)"));
    EXPECT_FALSE(app.reopen_closed(1));
    // All closed within one clock tick: the newest is the last one closed.
    ASSERT_TRUE(app.reopen_newest());
    // Tab 25 was at position 0 when it was closed, so it comes back ahead of tab 26.
    EXPECT_EQ(app.tab_deck.tabs()[0].id, 25u);
}

// The wait is 5 minutes, and what is left is rounded up to whole minutes. After 3 min 59.999 s
// there is 1 min 1 ms left, shown as 2; after exactly 4 min it is 1. At exactly 5 min the row is
// gone, not shown as 0.
TEST_F(ClosedTabsFixture, TheWaitEndsOnTimeAndRowsRoundUp) {
    App& app = make(3);
    app.close_tab(2);
    const auto closed_at = now;
    struct Case {
        SteadyClock::duration later;
        std::optional<std::uint64_t> minutes;
    };
    for (const Case& c : {Case{0s, 5}, Case{1min - 500ms, 5}, Case{4min, 1}, Case{5min - 200ms, 1},
                          Case{3min + 59s + 999ms, 2}, Case{5min, std::nullopt}}) {
        // Each case counts from the moment of closing, not from the case before, so the table may
        // step back in time.
        now = closed_at + c.later;
        EXPECT_EQ(app.tab_deck.closed.minutes_left(3), c.minutes) << c.later.count();
        EXPECT_EQ(app.tab_deck.closed.rows().size(), c.minutes ? 1u : 0u);
    }
    // Past its deadline it cannot come back, and the next upkeep ends it.
    EXPECT_FALSE(app.reopen_closed(3));
    // The entry is still stored although it has no row any more: being past the deadline hides it,
    // and the upkeep in the next frame is what ends it.
    EXPECT_EQ(app.tab_deck.closed.size(), 1u);
    h.frame();
    EXPECT_TRUE(log.has("closed :: tab 3's wait is over — ended"));
    EXPECT_TRUE(app.tab_deck.closed.empty());

    // Above 1440 minutes a tab waits a day.
    app.prefs.config.reopen_window_min = 100000;
    app.close_tab(1);
    // The setting of 100000 is cut to 1440 minutes. One second before the full day, the rest still
    // rounds up to 1 minute; a second later nothing is left.
    now += 24h - 1s;
    EXPECT_EQ(app.tab_deck.closed.minutes_left(2), 1u);
    now += 1s;
    EXPECT_FALSE(app.tab_deck.closed.minutes_left(2));
}

TEST_F(ClosedTabsFixture, ExitedShellsAreNeverHeld) {
    App& app = make(3);
    // A held tab whose shell exits is ended by the next upkeep.
    app.close_tab(2);
    // The held tab is the only entry, so index 0 is tab 3. Its shell goes on running while held
    // and can still take input.
    app.tab_deck.closed.entries[0].tab.terminal()->write("exit\n");
    ASSERT_TRUE(wait_exited(app.tab_deck.closed.entries[0].tab));
    h.frame();
    EXPECT_TRUE(log.has("closed :: tab 3's shell exited while it waited"));
    EXPECT_FALSE(app.reopen_closed(3));

    // Open tabs whose shells ended close for good in the frame, the later one first.
    const auto file = scrollback::path(app.saving.persist.data_dir, app.tab_deck.tabs()[1].key);
    fs::create_directories(file->parent_path());
    ASSERT_TRUE(base::write_file_atomic(*file, "old output"));
    app.tab_deck.tabs()[0].terminal()->write("exit\n");
    app.tab_deck.tabs()[1].terminal()->write("exit\n");
    // Both shells must have ended before the single frame below, or the two closes could fall in
    // different frames and their order would show nothing.
    ASSERT_TRUE(wait_exited(app.tab_deck.tabs()[0]) && wait_exited(app.tab_deck.tabs()[1]));
    h.frame();
    const auto lines = log.lines();
    // Gives the first log line holding the text. The iterators point into the copy taken above, so
    // their order is the order of logging.
    auto at = [&](std::string_view text) {
        return std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.text.find(text) != std::string::npos; });
    };
    ASSERT_NE(at("id=2 remaining=1 held=false"), lines.end());
    // Closing from the back keeps the earlier positions valid: with tab 2 at position 1 gone, tab
    // 1 is still at position 0. The counts fall from 1 to 0 accordingly.
    EXPECT_LT(at("id=2 remaining=1 held=false"), at("id=1 remaining=0 held=false"));
    EXPECT_FALSE(fs::exists(*file));
    EXPECT_TRUE(app.tab_deck.closed.empty());
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);  // the empty-tabs rule opened a fresh one
    // Ids are not used again: 1 to 3 are spent, so the fresh tab gets 4 although no other tab is
    // open.
    EXPECT_EQ(app.tab_deck.tabs()[0].id, 4u);
}

// A closed tab remembers its position. Tab 5 first returns to position 4. Then it is closed again
// along with tabs 1, 2 and 3, leaving 4 and 6; position 4 now lies past the end, so it is added
// last, at position 2, and takes the focus.
TEST_F(ClosedTabsFixture, ReopenedAtItsIndexOrAtTheEnd) {
    App& app = make(6);
    app.close_tab(4);  // tab 5
    ASSERT_TRUE(app.reopen_closed(5));
    EXPECT_EQ(app.tab_deck.tabs()[4].id, 5u);
    app.close_tab(4);
    for (int i = 0; i < 3; ++i) app.close_tab(0);
    ASSERT_TRUE(app.reopen_closed(5));
    EXPECT_EQ(ids(app), (std::vector<TabId>{4, 6, 5}));
    EXPECT_EQ(app.tab_deck.active(), 2u);
}

TEST_F(ClosedTabsFixture, AMinimizedTileGoesBackToTheTray) {
    App& app = make(4);
    // These are ids, so tabs 2 and 3 go into the tray in that order.
    app.minimize_tile(2);
    app.minimize_tile(3);
    ASSERT_TRUE(in_tray(app, 2) && in_tray(app, 3));
    app.close_tab(1);  // tab 2, first in the tray
    EXPECT_FALSE(in_tray(app, 2));
    ASSERT_TRUE(app.reopen_closed(2));
    // The tray held only tab 3 meanwhile, so finding tab 2 at index 0 shows that its old place is
    // kept and it is not added at the end.
    ASSERT_EQ(app.tab_deck.deck().minimized.size(), 2u);
    EXPECT_EQ(app.tab_deck.deck().minimized[0].tab, 2u);
    EXPECT_FALSE(app.tab_deck.deck().locate(2));

    // With no tile left in the deck it comes back as a tile instead.
    app.close_tab(1);  // tab 2 again
    app.close_tab(2);  // tab 4: the last visible tile besides tab 1
    app.close_tab(0);  // tab 1: holding it empties the body, so tab 3 comes out of the tray
    EXPECT_TRUE(app.tab_deck.deck().locate(3));
    EXPECT_TRUE(app.tab_deck.deck().minimized.empty());
    app.close_tab(0);  // tab 3
    // No frame is run after the last close, so the rule that opens a fresh tab has not acted and
    // the deck is really empty for the next step.
    EXPECT_TRUE(app.tab_deck.deck().rows.empty() && app.tab_deck.deck().columns.empty());
    ASSERT_TRUE(app.reopen_closed(2));
    EXPECT_TRUE(app.tab_deck.deck().locate(2));
    EXPECT_TRUE(app.tab_deck.deck().minimized.empty());
}

// Focusing by id also reaches tabs that are not on view: a held one is reopened and a minimized
// one leaves the tray. An id that belongs to no tab gives false.
TEST_F(ClosedTabsFixture, FocusByIdReopensAndCyclingWraps) {
    App& app = make(3);
    app.close_tab(1);
    EXPECT_TRUE(app.focus_tab_by_id(2));
    EXPECT_EQ(app.tab_deck.active_id(), 2u);
    EXPECT_FALSE(app.focus_tab_by_id(42));
    app.minimize_tile(3);
    // Zeroing the fingerprint makes a save visible, since a value other than 0 afterwards means
    // that the focus call stored the state.
    app.saving.saved_fingerprint = 0;
    EXPECT_TRUE(app.focus_tab_by_id(3));  // back out of the tray, and saved
    EXPECT_TRUE(app.tab_deck.deck().locate(3));
    EXPECT_NE(app.saving.saved_fingerprint, 0u);
    app.focus_tab_by_id(1);
    // Stepping back from tab 1 wraps round to the last tab in the deck's reading order, which need
    // not be the last one in the tab list.
    app.cycle_tab(-1);
    EXPECT_EQ(app.tab_deck.active_id(), app.tab_deck.deck().reading_order().back());
}

}  // namespace
