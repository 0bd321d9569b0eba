/*
 * Keeps the window's sorted copy of the log and the list of rows that pass its filters. copy_new
 * takes entries past `last_seq` and either merges them or holds them while paused, and resume
 * merges what was held. Changes to the list set `dirty`, and refresh_rows must then run before
 * `rows` is used, since it holds positions that inserts and trims shift. said_entry builds an
 * event for the log.
 */
#include "agents/activity/feed.hpp"

#include "agents/activity/page.hpp"
#include "agents/activity/text.hpp"
#include "agents/agents_watch.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <mutex>

namespace tallowin::activity {

void ActivityFeed::insert_sorted(std::vector<EntryPtr> batch) {
    if (batch.empty()) return;
    const auto before = [](const EntryPtr& a, const EntryPtr& b) { return entry_before(*a, *b); };
    // std::move is only a cast here, so the search still sees a full pointer whatever order the
    // arguments are evaluated in; the move happens inside insert.
    for (auto& e : batch) entries.insert(std::upper_bound(entries.begin(), entries.end(), e, before), std::move(e));
    activity_view::trim_entries(entries);
    dirty = true;
}

bool ActivityFeed::copy_new(const agents::AgentsWatch& watch, const std::atomic<std::uint64_t>& newest_seq) {
    // This acquire load pairs with the release store in ActivityLog::push and spares the lock when
    // nothing is new.
    if (last_seq >= newest_seq.load(std::memory_order_acquire)) return false;
    std::vector<EntryPtr> taken;
    {
        std::lock_guard lock(watch.mutex);
        if (last_seq < watch.activity.next_seq() - 1) taken = watch.activity.entries_after(last_seq);
    }
    if (taken.empty()) return false;
    // The log returns entries by time, not by sequence. With 7, 5, 6 the last would be 6, and
    // entry 7 would be taken again on the next copy.
    std::sort(taken.begin(), taken.end(), [](const EntryPtr& a, const EntryPtr& b) { return a->seq < b->seq; });
    last_seq = taken.back()->seq;
    if (paused) {
        held.insert(held.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        activity_view::trim_entries(held);
    } else {
        insert_sorted(std::move(taken));
    }
    return true;
}

void ActivityFeed::resume() {
    paused = false;
    insert_sorted(std::exchange(held, {}));
}

void ActivityFeed::refresh_rows() {
    if (!dirty) return;
    dirty = false;
    const std::string query = lower_text(base::trim(search));
    rows.clear();
    // With matches at 1 and 4 among five entries, the calls start at 0, 2 and 5, and the last
    // returns 5, which ends the loop.
    for (std::size_t i = next_match(0, query); i < entries.size(); i = next_match(i + 1, query)) rows.push_back(i);
}

std::size_t ActivityFeed::next_match(std::size_t from, std::string_view query) const {
    const auto found = [&](std::string_view field) { return lower_text(field).find(query) != std::string::npos; };
    for (std::size_t i = from; i < entries.size(); ++i) {
        const ActivityEntry& e = *entries[i];
        if (!show[source_group(e.source)]) continue;
        if (only_agent && agent_key(e.source) != only_agent->first) continue;
        // The source switches and the agent filter have passed by now, so an empty query needs no
        // lower-casing of fields. Step texts and params are not searched.
        if (query.empty()) return i;
        const auto* claude = std::get_if<ClaudeSource>(&e.source.value);
        if (found(e.text) || found(source_label(e.source)) || (claude && claude->helper && found(*claude->helper)) ||
            (e.extra_text && found(*e.extra_text)) || found(place_text(e.source)))
            return i;
    }
    return entries.size();
}

void ActivityFeed::show_everything() {
    show = {true, true, true, true};
    only_agent.reset();
    search.clear();
    dirty = true;
}

std::optional<ActivityEvent::New> said_entry(std::string_view key_prefix, const ActivitySource& source,
                                             std::string_view text, std::string_view line_id, Time at) {
    if (base::trim(text).empty()) return std::nullopt;
    ActivityEvent::New e;
    // The log uses this key to turn away the same line when it is handed over again.
    e.dedup_key = std::string(key_prefix) + "/" + std::string(line_id);
    e.source = source;
    e.text = clip_line(summary_line(text, kLineChars), kLineChars);
    e.steps.push_back({"it said", Plain{clip_bytes(text, kTextBudget)}});
    e.at = at;
    e.kind = ActivityKind::Said;
    return e;
}

} // namespace tallowin::activity

namespace tallowin::activity_view {

void trim_entries(std::vector<activity::EntryPtr>& entries) {
    std::uint64_t total = 0;
    for (const auto& e : entries) total += activity::entry_size(*e);
    std::size_t drop = 0;
    while (drop < entries.size() &&
           (entries.size() - drop > activity::ActivityLog::kMaxEntries || total > activity::ActivityLog::kMaxBytes)) {
        // The entries are shared, so a result may be set between the first count and this one,
        // making the entry larger than it was in `total`; the minimum prevents a wrap.
        total -= std::min(total, activity::entry_size(*entries[drop]));
        ++drop;
    }
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(drop));
}

} // namespace tallowin::activity_view
