// The recently-closed list: holding, waiting, ending and the rows the views show.

#include "app/closed_tabs.hpp"
#include "app/log_targets.hpp"

#include "base/log.hpp"
#include "tab/titles.hpp"

#include <algorithm>

namespace tallowin::app {
namespace {


// Keeps closed tabs in one list ordered by closing time and works out, from that time and the
// window setting, which of them can still come back. Entries go in at the back through `hold`, so
// the front one is the first to run out, and `upkeep` relies on that order when it ends them. The
// reading methods change nothing: an entry whose wait is over is passed over by them and stays in
// the list until `upkeep` drops it. A session ends by moving its entry out of the list and letting
// the moved copy go out of scope.
std::chrono::seconds window_of(std::uint64_t minutes) {
    return std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(minutes, 1440) * 60));
}

// Whole minutes, after rounding the time left up to whole seconds.
std::uint64_t whole_minutes(ClosedTabs::Clock::duration left) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    // Any started minute counts as a whole one: 60 s gives 119 / 60 = 1, 61 s gives 120 / 60 = 2.
    // A wait that is not over therefore shows at least 1.
    return static_cast<std::uint64_t>((seconds + 59) / 60);
}

} // namespace

// Worked out anew on each call from the present `window_min`, so a changed setting also moves the
// deadline of tabs already held.
std::optional<ClosedTabs::Clock::time_point> ClosedTabs::deadline(const ClosedTab& entry) const {
    const auto window = std::chrono::duration_cast<Clock::duration>(window_of(window_min));
    // The test subtracts from the clock's maximum because adding first would overflow a signed
    // count, which is undefined.
    if (entry.closed_at > Clock::time_point::max() - window) return std::nullopt;
    return entry.closed_at + window;
}

bool ClosedTabs::live(const ClosedTab& entry, Clock::time_point at) const {
    const auto due = deadline(entry);
    // The deadline itself is already too late; `rows`, `minutes_left` and `upkeep` draw the line
    // at the same instant.
    return !due || at < *due;
}

void ClosedTabs::hold(ClosedTab entry) {
    // Entries pushed out are collected here and destroyed at the end, when the list is in its
    // final state.
    std::vector<ClosedTab> ended;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->id != entry.id) continue;
        ended.push_back(std::move(*it));
        entries.erase(it);
        break;
    }
    // Two closes within one clock tick keep their order.
    entry.closed_at = now();
    if (!entries.empty()) entry.closed_at = std::max(entry.closed_at, entries.back().closed_at);
    // The id is kept for the log line, since `entry` is moved from next.
    const std::uint64_t id = entry.id;
    entries.push_back(std::move(entry));
    while (entries.size() > capacity) {
        ended.push_back(std::move(entries.front()));
        entries.erase(entries.begin());
    }
    entries.back().tab.pump();
    // A held tab reports nothing to the Daemon.
    if (pty::Pty* term = entries.back().tab.terminal()) term->event_sink.reset();
    base::log::info(kClosedLog, "closed :: holding tab {} for {} min", id, window_min);
    base::log::debug(kClosedLog, "closed :: {} closed tab(s) waiting", entries.size());
    for (auto& gone : ended) {
        base::log::info(kClosedLog, "closed :: ended tab {} to make room ({} closed tabs at most)", gone.id, kCapacity);
        ClosedTab dropped = std::move(gone);  // ends its session
    }
}

std::optional<ClosedTab> ClosedTabs::take_live(std::uint64_t id) {
    const auto it = std::find_if(entries.begin(), entries.end(), [id](const ClosedTab& e) { return e.id == id; });
    if (it == entries.end() || !live(*it, now())) return std::nullopt;
    // Moved out before the erase, so the erase destroys only an emptied entry and the session
    // lives on with the caller.
    ClosedTab out = std::move(*it);
    entries.erase(it);
    return out;
}

std::optional<std::uint64_t> ClosedTabs::newest_live(const std::function<bool(const tab::Tab&)>& matches) const {
    // One reading of the clock serves the whole search, so every entry is judged at the same
    // moment.
    const auto at = now();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (live(*it, at) && (!matches || matches(it->tab))) return it->id;
    return std::nullopt;
}

std::vector<ClosedRow> ClosedTabs::rows() const {
    const auto at = now();
    std::vector<ClosedRow> out;
    out.reserve(entries.size());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const auto due = deadline(*it);
        if (due && at >= *due) continue;
        // An entry without a deadline gets the longest duration there is and shows as a very large
        // number of minutes.
        const auto left = due ? *due - at : Clock::duration::max();
        out.push_back({tab::display_title(it->tab.user_title, it->tab.title, it->tab.cwd), it->tab.cwd, it->id,
                       whole_minutes(left), it->tab.kind(), it->closed_at, !it->tab.exited});
    }
    return out;
}

std::optional<std::uint64_t> ClosedTabs::minutes_left(std::uint64_t id) const {
    const auto at = now();
    for (const auto& e : entries) {
        if (e.id != id) continue;
        const auto due = deadline(e);
        if (!due) return whole_minutes(Clock::duration::max());
        if (at >= *due) return std::nullopt;
        return whole_minutes(*due - at);
    }
    return std::nullopt;
}

void ClosedTabs::end_early(std::uint64_t id) {
    const auto it = std::find_if(entries.begin(), entries.end(), [id](const ClosedTab& e) { return e.id == id; });
    if (it == entries.end()) return;
    // The local copy keeps the session until the function returns, after the entry has left the
    // list and the log line is written.
    ClosedTab gone = std::move(*it);
    entries.erase(it);
    base::log::info(kClosedLog, "closed :: ended tab {} early", id);
}

std::optional<ClosedTabs::Clock::duration> ClosedTabs::upkeep() {
    if (entries.empty()) return std::nullopt;
    const auto at = now();
    std::vector<ClosedTab> exited;
    for (std::size_t i = 0; i < entries.size();) {
        // Pumped first, because the `exited` flag is read right after it.
        entries[i].tab.pump();
        if (entries[i].tab.exited) {
            exited.push_back(std::move(entries[i]));
            // The next entry slides into place `i`, so the index only advances when nothing was
            // erased.
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    for (auto& gone : exited) {
        base::log::info(kClosedLog, "closed :: tab {}'s shell exited while it waited", gone.id);
        ClosedTab dropped = std::move(gone);
    }
    // Counts the entries at the front whose wait is over. All share one window and are sorted by
    // `closed_at`, so the first one still waiting ends the count.
    std::size_t over = 0;
    while (over < entries.size()) {
        const auto due = deadline(entries[over]);
        if (!due || at < *due) break;
        ++over;
    }
    for (std::size_t i = 0; i < over; ++i) {
        ClosedTab gone = std::move(entries.front());
        entries.erase(entries.begin());
        base::log::info(kClosedLog, "closed :: tab {}'s wait is over — ended", gone.id);
    }
    if (entries.empty()) return std::nullopt;
    const auto due = deadline(entries.front());
    // The maximum means the front entry never runs out, unlike none, which means the list is
    // empty.
    if (!due) return Clock::duration::max();
    return *due > at ? *due - at : Clock::duration::zero();
}

}  // namespace tallowin::app
