/*
 * Gathers the events read from one transcript until take hands them on, and keeps the buffer
 * within bounds on the way. Both push methods add an event's size to bytes and then call trim,
 * which drops from the front, so the newest events survive. The count and bytes fields mirror the
 * contents of entries, so code that changes the queue must adjust them too.
 */
#include "agents/claude/transcript_items.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace tallowin::claude {

using activity::ActivityEvent;

TranscriptItems TranscriptItems::for_session(std::string_view session_id, activity::ActivitySource source) {
    TranscriptItems items;
    items.key = "cc/" + std::string(session_id);
    items.source = std::move(source);
    return items;
}

TranscriptItems TranscriptItems::for_helper(std::string_view session_id, std::string_view helper_id,
                                            activity::ActivitySource source) {
    TranscriptItems items;
    items.key = "cc/" + std::string(session_id) + "/" + std::string(helper_id);
    items.source = std::move(source);
    items.byte_budget = kHelperItemBytes;
    items.backfill_cap = kHelperBackfillCap;
    items.is_subagent = true;
    return items;
}

namespace {

std::uint64_t step_size(const activity::ActivityStep& step) {
    const std::uint64_t body = std::visit(
        [](const auto& b) -> std::uint64_t {
            using Body = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<Body, activity::Edit>)
                return b.old_text.size() + b.new_text.size();
            else
                return b.text.size();
        },
        step.body);
    return step.name.size() + body;
}

} // namespace

std::uint64_t event_size(const ActivityEvent& event) {
    if (const auto* r = std::get_if<ActivityEvent::Result>(&event.value)) return r->key.size() + r->result.text.size();
    const auto& e = std::get<ActivityEvent::New>(event.value);
    std::uint64_t n = e.text.size() + e.dedup_key.size();
    for (const auto& step : e.steps)
        n += step_size(step);
    for (const auto& [k, v] : e.params)
        n += k.size() + v.size();
    if (e.extra_text) n += e.extra_text->size();
    return n;
}

void TranscriptItems::push(ActivityEvent::New event) {
    ActivityEvent e(std::move(event));
    // The size is read before the event is moved into the queue, and trim later subtracts the
    // result of the same function, so an event must keep its size while queued.
    bytes += event_size(e);
    entries.push_back(std::move(e));
    ++count;
    trim();
}

void TranscriptItems::push_result(ActivityEvent::Result event) {
    ActivityEvent e(std::move(event));
    bytes += event_size(e);
    entries.push_back(std::move(e));
    trim();
}

void TranscriptItems::trim() {
    const std::size_t cap = backfilling ? backfill_cap : kItemCap;
    // The second bound covers results, which count leaves out: a cap of 4 allows 40 events of both
    // sorts, a cap of 400 allows 832. The byte bound needs at least two entries, so a single event
    // larger than the whole budget is kept.
    while (!entries.empty() &&
           (count > cap || entries.size() > 2 * cap + 32 || (bytes > byte_budget && entries.size() >= 2))) {
        const ActivityEvent& oldest = entries.front();
        bytes -= std::min(bytes, event_size(oldest));
        if (std::holds_alternative<ActivityEvent::New>(oldest.value)) --count;
        entries.pop_front();
    }
}

std::vector<ActivityEvent> TranscriptItems::take() {
    std::vector<ActivityEvent> out(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    entries.clear();
    count = 0;
    bytes = 0;
    return out;
}

} // namespace tallowin::claude
