// Random sequences of every deck operation, checking after each step that the
// deck still holds its invariants and agrees with the list of open tabs.

#include "deck/layout.hpp"
#include "deck/tray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tallowin::deck {
namespace {

// One sequence per seed, each of 1 to kMaxSteps steps, so at most 400,000 checked steps.
constexpr int kSequences = 10'000;
constexpr int kMaxSteps = 40;

// Keeps a plain list of open tabs beside the deck and applies random operations to both. After a
// step the deck must hold exactly the tabs in open_, so an operation that changes open_ has to
// sync the deck before it ends.
class Walk {
public:
    explicit Walk(std::uint32_t seed) : rng_(seed) {}

    // Returns the first broken invariant, or an empty text.
    std::string run() {
        const int steps = pick(1, kMaxSteps);
        for (int i = 0; i < steps; ++i) {
            step();
            if (std::string broken = check(); !broken.empty()) return broken + " after " + trace_;
        }
        return {};
    }

private:
    // Both ends are included. The distribution needs lo <= hi, so callers that pick an index from
    // a list test first that it is not empty.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    // An open tab most of the time, sometimes a closed or unknown one.
    TabId any_tab() {
        if (!open_.empty() && chance(85)) return open_[static_cast<std::size_t>(pick(0, int(open_.size()) - 1))];
        // The range runs from 1 to next_id_ + 2, so it covers open and closed tabs and three ids
        // that have not been handed out yet.
        return static_cast<TabId>(pick(1, int(next_id_) + 2));
    }

    // Resizing must cope with NaN, infinity, zero and steps far beyond the usual weights; the
    // other draws stay within -2 to 2. Whatever comes in, check() requires weights that are finite
    // and above zero.
    float any_delta() {
        switch (pick(0, 9)) {
            case 0: return std::numeric_limits<float>::quiet_NaN();
            case 1: return std::numeric_limits<float>::infinity();
            case 2: return 0.0f;
            case 3: return static_cast<float>(pick(-100, 100));
            default: return static_cast<float>(pick(-200, 200)) / 100.0f;
        }
    }

    void sync() { deck_.sync_with_tabs(open_); }

    void note(const std::string& what) { trace_ += what + "; "; }

    // The fourteen cases are equally likely. A case with nothing to work on, such as a close with
    // no open tab, leaves the deck alone and still counts as a step.
    void step() {
        switch (pick(0, 13)) {
            case 0: {  // open a tab
                open_.push_back(next_id_++);
                note("open " + std::to_string(open_.back()));
                sync();
                break;
            }
            case 1: {  // close a tab, keeping its origin for a reopen
                if (open_.empty()) break;
                const auto at = open_.begin() + pick(0, int(open_.size()) - 1);
                const TabId tab = *at;
                std::optional<Origin> origin;
                // The tile is taken out before the sync, because this is the call that yields its
                // origin. A tab that locate does not find is closed without one, and the sync
                // drops it.
                if (const auto where = deck_.locate(tab)) origin = deck_.remove_tab(*where);
                closed_.push_back({tab, origin});
                open_.erase(at);
                note("close " + std::to_string(tab));
                sync();
                break;
            }
            case 2: {  // reopen where it was
                if (closed_.empty()) break;
                const auto at = closed_.begin() + pick(0, int(closed_.size()) - 1);
                // This copies the pair, so tab and origin stay valid after the erase below.
                const auto [tab, origin] = *at;
                closed_.erase(at);
                // The tab returns at a random position in the list, so the list's order need not
                // match the deck's.
                open_.insert(open_.begin() + pick(0, int(open_.size())), tab);
                // Inserting before the sync lets the sync find the tab already placed. Without an
                // origin the sync has to place it.
                if (origin) deck_.insert_at_origin(tab, *origin);
                note("reopen " + std::to_string(tab));
                sync();
                break;
            }
            case 3: {
                const TabId tab = any_tab();
                note("minimize " + std::to_string(tab));
                (void)deck_.minimize(tab);
                break;
            }
            case 4: {
                const TabId tab = any_tab();
                note("restore " + std::to_string(tab));
                (void)deck_.restore_minimized(tab);
                break;
            }
            case 5:
                note("unminimize newest");
                (void)deck_.unminimize_newest();
                break;
            case 6: {
                const TabId tab = any_tab();
                note("toggle column " + std::to_string(tab));
                (void)deck_.toggle_column(tab);
                break;
            }
            case 7: {
                const TabId a = any_tab();
                const TabId b = any_tab();
                note("swap " + std::to_string(a) + " " + std::to_string(b));
                (void)deck_.swap_tabs(a, b);
                break;
            }
            case 8: {  // a drop aimed at a point of the laid-out deck
                const Rect area{0, 0, 1200, 800};
                const std::vector<LaidOutRow> rows = deck_.laid_out_rows(deck_.layout_cells(area));
                const TabId tab = any_tab();
                // Points reach 50 beyond each edge of the 1200 by 800 area, so aiming outside the
                // deck is covered too.
                const float x = static_cast<float>(pick(-50, 1250));
                const float y = static_cast<float>(pick(-50, 850));
                if (const auto target = move_target_at(rows, x, y, tab)) {
                    note("drop " + std::to_string(tab) + " on " + to_string(*target));
                    (void)deck_.apply_drop(tab, *target);
                }
                break;
            }
            case 9: {  // a drop on a made-up target, in range or not
                const TabId tab = any_tab();
                // The swap target is the fallback: 40 percent become IntoTarget, half of the
                // remaining 60 become NewRowTarget, and 30 percent stay a swap.
                MoveTarget target = SwapTarget{any_tab()};
                // With three rows this gives 0 to 4, so 3 and 4 name no existing row.
                const auto row = static_cast<std::size_t>(pick(0, int(deck_.rows.size()) + 1));
                if (chance(40)) target = IntoTarget{row, static_cast<std::size_t>(pick(0, 5))};
                else if (chance(50)) target = NewRowTarget{chance(20) ? kAfterLastRow : row};
                note("drop " + std::to_string(tab) + " on " + to_string(target));
                (void)deck_.apply_drop(tab, target);
                break;
            }
            case 10: {
                const float delta = any_delta();
                switch (pick(0, 2)) {
                    case 0: deck_.resize_row(static_cast<std::size_t>(pick(0, 4)), delta); break;
                    case 1: deck_.resize_cell(any_tab(), delta); break;
                    default: deck_.resize_column(any_tab(), delta); break;
                }
                note("resize");
                break;
            }
            case 11: {
                const auto preset = static_cast<std::uint8_t>(pick(0, 3));
                note("preset " + std::to_string(preset));
                // The new deck is built from open_ alone, so former columns, weights and tray
                // entries do not carry over.
                deck_ = Deck::preset_layout(preset, open_);
                break;
            }
            case 12: {
                const TabId tab = any_tab();
                note("user minimize " + std::to_string(tab));
                (void)minimize_tile(deck_, tab, any_tab(), any_tab());
                break;
            }
            default: {  // the tab list repeats itself and comes in another order
                std::vector<TabId> shuffled = open_;
                std::shuffle(shuffled.begin(), shuffled.end(), rng_);
                // One tab now appears twice. open_ itself keeps its order and single entries, so
                // check() still expects each tab once in the deck.
                if (!open_.empty()) shuffled.push_back(open_.front());
                note("sync shuffled");
                deck_.sync_with_tabs(shuffled);
                break;
            }
        }
    }

    std::string check() const {
        // A multiset keeps repeats: if tab 2 sits both in a row and in the tray, seen has one
        // entry more than unique.
        std::multiset<TabId> seen;
        std::size_t visible = 0;
        for (const DeckRow& row : deck_.rows) {
            if (row.cells.empty()) return "an empty row";
            // Written as a negated condition so that NaN fails too, since NaN > 0 is false.
            if (!(row.weight > 0.0f && std::isfinite(row.weight))) return "an unusable row weight";
            for (const DeckCell& cell : row.cells) {
                seen.insert(cell.tab);
                if (!(cell.weight > 0.0f && std::isfinite(cell.weight))) return "an unusable cell weight";
                ++visible;
            }
        }
        // The columns are one list with the left ones first, so a left column after a right one
        // breaks the order.
        bool right_seen = false;
        for (const DeckColumn& column : deck_.columns) {
            if (column.side == Side::Right) right_seen = true;
            else if (right_seen) return "a left column after a right one";
            if (!(column.weight > 0.0f && std::isfinite(column.weight))) return "an unusable column weight";
            seen.insert(column.tab);
            ++visible;
        }
        if (!(deck_.body_weight > 0.0f && std::isfinite(deck_.body_weight))) return "an unusable body weight";
        for (const MinimizedTile& tile : deck_.minimized) seen.insert(tile.tab);
        const std::set<TabId> unique(seen.begin(), seen.end());
        if (unique.size() != seen.size()) return "a tab in two places";
        // Comparing whole sets catches both a tab the deck lost and one it kept after closing.
        if (unique != std::set<TabId>(open_.begin(), open_.end())) return "the deck and the open tabs differ";
        if (!open_.empty() && visible == 0) return "no visible tile";

        // The area does not start at 0,0, so a layout that ignored the area's origin would put
        // tiles outside it.
        const Rect area{10, 20, 1210, 820};
        const std::vector<TilePlacement> placed = deck_.layout_cells(area);
        if (placed.size() != visible) return "a visible tile without a rectangle";
        for (const TilePlacement& p : placed) {
            // Equal edges are allowed: a tile may shrink to nothing but may not turn inside out.
            if (p.rect.min_x < area.min_x || p.rect.max_x > area.max_x || p.rect.min_y < area.min_y ||
                p.rect.max_y > area.max_y || p.rect.min_x > p.rect.max_x || p.rect.min_y > p.rect.max_y) {
                return "a rectangle outside the deck";
            }
        }
        const std::vector<TabId> order = deck_.reading_order();
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (order[i] != placed[i].tab) return "placements out of reading order";
        }
        return {};
    }

    std::mt19937 rng_;
    Deck deck_;
    std::vector<TabId> open_;
    // The origin is empty for a tab that had no visible place when it was closed.
    std::vector<std::pair<TabId, std::optional<Origin>>> closed_;
    // Only opening a new tab raises this, so an id is not given out twice; a reopened tab keeps
    // its old one.
    TabId next_id_ = 1;
    std::string trace_;
};

TEST(DeckProperty, RandomOperationSequencesKeepTheInvariants) {
    for (int seed = 0; seed < kSequences; ++seed) {
        const std::string broken = Walk(static_cast<std::uint32_t>(seed)).run();
        // Stops at the first failing seed. Running that seed again with the same standard library
        // replays the sequence, and the trace in the message lists its steps.
        ASSERT_EQ(broken, "") << "sequence " << seed;
    }
}

}  // namespace
}  // namespace tallowin::deck
