// Random sequences of every tab list operation over tabs of every kind,
// checking after each step that the tab list keeps its invariants and that
// the open tabs stand in the order the operations put them in. Terminal tabs
// make a theme current, so these run with the window tests.

#include "app/tab_deck.hpp"

#include "named_console.hpp"
#include "pty/pty.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tallowin::app {
namespace {

constexpr int kSequences = 10'000;
constexpr int kMaxSteps = 40;
constexpr std::uint32_t kFirstSeed = 7301;

tab::Tab tab_of_kind(tab::TabKind kind, TabId id) {
    switch (kind) {
    case tab::TabKind::Terminal:
        return tab::Tab::attach_console(id, {}, 13, std::make_unique<testing::NamedConsole>("quiet"));
    case tab::TabKind::Viewer: return tab::Tab::new_viewer(id, 13, tab::ViewerState{}, std::nullopt, std::nullopt);
    case tab::TabKind::Agent: return tab::Tab::new_agent(id, 13, tab::AgentChat{});
    case tab::TabKind::Daemon: return tab::Tab::new_daemon(id, 13, tab::DaemonView{});
    case tab::TabKind::Kestrin: return tab::Tab::new_kestrin(id, 13, tab::KestrinView{});
    }
    return tab::Tab::new_agent(id, 13, tab::AgentChat{});
}

class Walk {
public:
    explicit Walk(std::uint32_t seed) : rng_(seed) {
        tabs_.closed.now = [this] { return now_; };
        tabs_.closed.capacity = 4;  // small, so that holding ends the oldest often
    }

    // The first broken invariant with the steps that led to it; empty when none broke.
    std::string run() {
        const int steps = pick(1, kMaxSteps);
        for (int i = 0; i < steps; ++i) {
            step();
            std::string broken = tabs_.check();
            if (broken.empty()) broken = order_broken();
            if (!broken.empty()) return broken + " after " + trace_;
        }
        return {};
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    void note(const std::string& what) { trace_ += what + "; "; }

    // An open tab most of the time, else a held, a gone or an unknown one.
    TabId any_id() {
        const auto open = tabs_.tabs();
        if (!open.empty() && chance(70)) return open[static_cast<std::size_t>(pick(0, int(open.size()) - 1))].id;
        if (!tabs_.closed.entries.empty() && chance(60))
            return tabs_.closed.entries[static_cast<std::size_t>(pick(0, int(tabs_.closed.entries.size()) - 1))].id;
        return static_cast<TabId>(pick(0, int(tabs_.next_id()) + 2));
    }
    std::size_t any_index() { return static_cast<std::size_t>(pick(0, int(tabs_.tabs().size()) + 1)); }

    void step() {
        switch (pick(0, 13)) {
        case 0:
        case 1: {  // open a tab of any kind, with a fresh id, one further on, or one in use
            const auto kind = static_cast<tab::TabKind>(pick(0, 4));
            TabId id = tabs_.next_id();
            if (chance(10)) id += static_cast<TabId>(pick(1, 3));
            if (chance(10)) id = any_id();
            const auto focus = static_cast<TabDeck::Focus>(pick(0, 2));
            const bool fresh = id >= tabs_.next_id();
            const auto at = tabs_.open(tab_of_kind(kind, id), focus);
            note("open " + std::to_string(id) + " kind " + std::to_string(int(kind)) + " focus " +
                 std::to_string(int(focus)));
            if (fresh != at.has_value()) broken_ = "open took an id given before, or refused a fresh one";
            if (at) order_.push_back(id);
            break;
        }
        case 2:
        case 3: {  // close, holding or not
            const std::size_t index = any_index();
            const bool hold = chance(60);
            note("close #" + std::to_string(index) + (hold ? " held" : ""));
            if (index < order_.size()) {
                const TabId id = order_[index];
                order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(index));
                if (hold) held_at_[id] = index;
            }
            const auto gone = tabs_.close(index, hold);
            if (gone && hold) broken_ = "a held tab was handed back";
            break;
        }
        case 4: {  // reopen
            const TabId id = any_id();
            note("reopen " + std::to_string(id));
            const bool waiting = held_at_.contains(id) && tabs_.closed.minutes_left(id).has_value();
            const tab::Tab* back = tabs_.reopen(id);
            if (waiting != (back != nullptr)) broken_ = "reopen did not bring back exactly a held tab still waiting";
            if (back) {
                const std::size_t at = std::min(held_at_[id], order_.size());
                order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(at), id);
                held_at_.erase(id);
                if (tabs_.active_id() != id) broken_ = "the reopened tab is not active";
            }
            break;
        }
        case 5: {
            const std::size_t index = any_index();
            note("activate #" + std::to_string(index));
            (void)tabs_.activate(index);
            break;
        }
        case 6: {
            const std::size_t index = any_index();
            note("focus #" + std::to_string(index));
            const bool zoomed = tabs_.zoom().has_value();
            if (tabs_.focus(index) && zoomed && tabs_.zoom() != tabs_.active_id()) broken_ = "the zoom did not follow";
            break;
        }
        case 7: {
            const std::optional<TabId> id = chance(20) ? std::nullopt : std::optional<TabId>(any_id());
            note("zoom " + (id ? std::to_string(*id) : std::string("none")));
            (void)tabs_.set_zoom(id);
            break;
        }
        case 8:
            note("toggle zoom");
            tabs_.toggle_zoom();
            break;
        case 9: {
            const auto preset = static_cast<std::uint8_t>(pick(0, 2));
            note("preset " + std::to_string(preset));
            if (chance(50)) tabs_.apply_preset(preset);
            else tabs_.set_preset(preset);
            break;
        }
        case 10: {  // a saved layout that may name gone or unknown tabs and miss open ones
            std::vector<TabId> ids;
            for (int n = pick(0, 6); n > 0; --n) ids.push_back(any_id());
            note("layout of " + std::to_string(ids.size()));
            tabs_.replace_layout(deck::Deck::preset_layout(static_cast<std::uint8_t>(pick(0, 2)), ids));
            break;
        }
        case 11: {  // layout edits, a careless one among them
            const TabId id = any_id();
            const int edit = pick(0, 5);
            note("edit " + std::to_string(edit) + " on " + std::to_string(id));
            tabs_.edit_layout([&](deck::Deck& d) {
                switch (edit) {
                case 0: (void)d.minimize(id); break;
                case 1: (void)d.restore_minimized(id); break;
                case 2: (void)d.toggle_column(id); break;
                case 3: (void)d.unminimize_newest(); break;
                case 4: d.minimized.push_back({deck::CellOrigin{}, id}); break;
                default: d = deck::Deck{}; break;
                }
            });
            break;
        }
        case 12: {  // time passes and the held tabs are tended
            now_ += std::chrono::minutes(pick(0, 4));
            note("upkeep");
            (void)tabs_.closed.upkeep();
            break;
        }
        default: {
            const TabId id = any_id();
            note("end held " + std::to_string(id));
            tabs_.closed.end_early(id);
            break;
        }
        }
        // Held tabs that ended (their wait, the capacity, an early end) never come back.
        std::erase_if(held_at_, [&](const auto& entry) {
            return std::none_of(tabs_.closed.entries.begin(), tabs_.closed.entries.end(),
                                [&](const ClosedTab& c) { return c.id == entry.first; });
        });
    }

    std::string order_broken() {
        if (!broken_.empty()) return std::exchange(broken_, {});
        std::vector<TabId> ids;
        for (const auto& t : tabs_.tabs()) ids.push_back(t.id);
        if (ids != order_) return "the open tabs are not in the order the operations put them in";
        return {};
    }

    std::mt19937 rng_;
    std::chrono::steady_clock::time_point now_{};
    TabDeck tabs_;
    std::vector<TabId> order_;
    std::map<TabId, std::size_t> held_at_;
    std::string broken_;
    std::string trace_;
};

TEST(TabDeckProperty, RandomOperationsKeepEveryInvariant) {
    for (int i = 0; i < kSequences; ++i) {
        const std::uint32_t seed = kFirstSeed + static_cast<std::uint32_t>(i);
        const std::string broken = Walk(seed).run();
        ASSERT_TRUE(broken.empty()) << "seed " << seed << ": " << broken;
    }
}

// The hand-made cases the walk reaches only by chance.
TEST(TabDeck, ClosingMovesTheFocusToTheNextTabAndDropsItsZoom) {
    TabDeck d;
    for (TabId id = 1; id <= 3; ++id) ASSERT_TRUE(d.open(tab_of_kind(tab::TabKind::Viewer, id), TabDeck::Focus::Take));
    ASSERT_TRUE(d.focus(1));
    ASSERT_TRUE(d.set_zoom(2));
    EXPECT_FALSE(d.close(1, false) == std::nullopt);
    EXPECT_EQ(d.active_id(), 3u);
    EXPECT_EQ(d.zoom(), std::nullopt);
    EXPECT_FALSE(d.set_zoom(2));
    EXPECT_FALSE(d.activate(2));
    (void)d.close(1, false);
    (void)d.close(0, false);
    EXPECT_EQ(d.active(), 0u);
    EXPECT_EQ(d.active_tab(), nullptr);
    EXPECT_EQ(d.check(), "");
}

TEST(TabDeck, AHeldTabComesBackToItsPlaceAndTileWithTheZoom) {
    TabDeck d;
    for (TabId id = 1; id <= 3; ++id) ASSERT_TRUE(d.open(tab_of_kind(tab::TabKind::Agent, id), TabDeck::Focus::Stay));
    d.apply_preset(0);
    const deck::Deck before = d.deck();
    ASSERT_TRUE(d.set_zoom(1));
    EXPECT_EQ(d.close(1, true), std::nullopt);
    EXPECT_FALSE(d.deck().locate(2));
    EXPECT_FALSE(d.open(tab_of_kind(tab::TabKind::Agent, 2), TabDeck::Focus::Take));  // held: the id was given
    ASSERT_NE(d.reopen(2), nullptr);
    EXPECT_EQ(d.tabs()[1].id, 2u);
    EXPECT_EQ(d.active_id(), 2u);
    EXPECT_EQ(d.zoom(), 2u);
    EXPECT_EQ(d.deck(), before);
    EXPECT_EQ(d.reopen(2), nullptr);
    EXPECT_EQ(d.check(), "");
}

TEST(TabDeck, TabsOpenedTogetherAreDealtTogether) {
    // As the frame's deck pass would deal them: the preset sees all of them at once.
    TabDeck d;
    d.set_preset(1);
    std::vector<TabId> ids;
    for (TabId id = 1; id <= 4; ++id) {
        ASSERT_TRUE(d.open(tab_of_kind(tab::TabKind::Kestrin, id), TabDeck::Focus::Stay));
        ids.push_back(id);
    }
    EXPECT_EQ(d.deck(), deck::Deck::preset_layout(1, ids));

    // Placed at once, the next one joins the layout the first ones made.
    TabDeck one_by_one;
    one_by_one.set_preset(1);
    deck::Deck grown;
    for (TabId id = 1; id <= 4; ++id) {
        ASSERT_TRUE(one_by_one.open(tab_of_kind(tab::TabKind::Kestrin, id), TabDeck::Focus::Stay));
        one_by_one.place_tiles();
        const TabId upto[] = {1, 2, 3, 4};
        (void)grown.sync_or_build(1, std::span<const TabId>(upto, id));
    }
    EXPECT_EQ(one_by_one.deck(), grown);
    EXPECT_NE(one_by_one.deck(), d.deck());
}

} // namespace
} // namespace tallowin::app
