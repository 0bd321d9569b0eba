#pragma once
// The window thread's copy of the activity log: the same shared entries,
// sorted by (time, sequence), with the stream's filter state. It is copied
// from the log only when `newest_seq` shows something new; a result set later
// shows through the shared entry without a new copy.

#include "agents/activity/entry.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::agents {
struct AgentsWatch;
}

namespace tallowin::activity {

struct ActivityFeed {
    std::vector<EntryPtr> entries;
    std::vector<EntryPtr> held; // arrived while paused, in arrival order
    std::string search;
    std::vector<std::size_t> rows; // positions in `entries` that pass the filters
    std::optional<std::pair<std::string, std::string>> only_agent; // (agent key, agent name)
    EntryPtr open;                                                 // whose detail is open; null when none
    std::uint64_t last_seq = 0;
    // The frame the stream's filter box last had the keyboard in; none while it has not.
    std::optional<std::uint64_t> focus_frame;
    // The GUI context the stream was first drawn in; opaque here.
    const void* context = nullptr;
    // Claude Code, torvane, vortel, other computers.
    std::array<bool, 4> show{true, true, true, true};
    bool paused = false;
    bool dirty = false;

    // Puts each entry at its place, trims to the log's bounds, marks the rows dirty.
    void insert_sorted(std::vector<EntryPtr> batch);
    // Takes what the log gained since the last copy; held back while paused.
    // Locks the watch only when `newest_seq` is past what was copied. True
    // when anything was taken.
    bool copy_new(const agents::AgentsWatch& watch, const std::atomic<std::uint64_t>& newest_seq);
    // Hands everything held back while paused to the list.
    void resume();
    // Rebuilds `rows` from the filters when `dirty`.
    void refresh_rows();
    // The first position from `from` on whose entry passes the filters for the
    // (trimmed, lower-cased) query; `entries.size()` when none does.
    [[nodiscard]] std::size_t next_match(std::size_t from, std::string_view query) const;
    // Every source switch on, no agent filter, no search.
    void show_everything();
};

// An event of the agent's own words, none for blank text: keyed by
// "{key_prefix}/{line_id}", its line the summary of the text, its one step
// "it said" the whole text within the byte budget.
[[nodiscard]] std::optional<ActivityEvent::New> said_entry(std::string_view key_prefix, const ActivitySource& source,
                                                           std::string_view text, std::string_view line_id, Time at);

} // namespace tallowin::activity

namespace tallowin::activity_view {

// Drops entries from the front while more than the log's entry count remain
// or their sizes, counted afresh, pass its byte bound.
void trim_entries(std::vector<activity::EntryPtr>& entries);

} // namespace tallowin::activity_view
