#pragma once
// The recently-closed list: tabs the user closed keep running here for
// `reopen_window_min` minutes so they can come back with everything in them,
// at their old place in the tab list and with their tile where it was.
// Window thread only. The App puts tabs in (`App::close_tab`) and takes them
// back (`App::reopen_closed`); views read `rows` and call those two.

#include "deck/layout.hpp"
#include "tab/tab.hpp"
#include "views/tabs/closed_row.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::app {

// Where the closed tab's tile was.
struct InDeck {
    deck::Origin origin;
};
struct InTray {
    deck::Origin origin;
};
using ClosedPlace = std::variant<std::monostate, InDeck, InTray>;  // monostate: it had no tile

// One held tab.
struct ClosedTab {
    tab::Tab tab;
    ClosedPlace place;
    std::size_t tray_index = 0;  // its place in the tray; InTray only
    std::size_t index = 0;       // its place in the tab list
    std::chrono::steady_clock::time_point closed_at;
    std::uint64_t id = 0;
};

class ClosedTabs {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::size_t kCapacity = 24;

    std::vector<ClosedTab> entries;  // oldest first, ordered by closed_at
    std::size_t capacity = kCapacity;
    // Minutes a closed tab waits (the [app] setting; clamped to 1440 on use).
    std::uint64_t window_min = 5;
    // The monotonic clock; tests put their own here.
    Now now = [] { return Clock::now(); };

    // Appends a closed tab (its closed_at is set here), ends an earlier entry
    // of the same id and the oldest ones beyond the capacity, and logs.
    void hold(ClosedTab entry);
    // Takes the entry out when it is still waiting; none for an unknown id or
    // one whose wait is over (that one stays until `upkeep` ends it).
    [[nodiscard]] std::optional<ClosedTab> take_live(std::uint64_t id);
    // The newest entry still waiting whose tab `matches` (all when empty).
    [[nodiscard]] std::optional<std::uint64_t>
    newest_live(const std::function<bool(const tab::Tab&)>& matches = {}) const;

    // Newest first, leaving out entries whose wait is over.
    [[nodiscard]] std::vector<ClosedRow> rows() const;
    [[nodiscard]] std::optional<std::uint64_t> minutes_left(std::uint64_t id) const;
    // Ends the entry at once (the switcher's kill); the session is not saved.
    void end_early(std::uint64_t id);
    // Once per frame: pumps the held tabs, ends those whose program exited and
    // those whose wait is over. Returns when the oldest remaining one is due
    // (zero when already due), for a delayed repaint; none when empty.
    std::optional<Clock::duration> upkeep();

    [[nodiscard]] bool empty() const { return entries.empty(); }
    [[nodiscard]] std::size_t size() const { return entries.size(); }

private:
    // closed_at + the window; none when that overflows (waits for ever).
    [[nodiscard]] std::optional<Clock::time_point> deadline(const ClosedTab& entry) const;
    [[nodiscard]] bool live(const ClosedTab& entry, Clock::time_point at) const;
};

}  // namespace tallowin::app
