/*
 * Turns producers' events into shared entries and keeps them sorted, free of repeated keys and
 * within bounds. push sends each event to take_new, which may leave its result key in `pending_`,
 * or to take_result, which looks that key up and fills the entry's cell. `text_bytes_` must follow
 * every insert, result and trim, as trim relies on it rather than counting afresh.
 */
#include "agents/activity/log.hpp"

#include "agents/activity/text.hpp"

#include <algorithm>

namespace tallowin::activity {
namespace {

const auto kBefore = [](const EntryPtr& a, const EntryPtr& b) { return entry_before(*a, *b); };

ActivityResult clipped(ActivityResult r) {
    if (r.text.size() > kTextBudget) r.text = clip_bytes(r.text, kTextBudget);
    return r;
}

} // namespace

// The key sets are full soon and stay full: sized once, they never rehash.
ActivityLog::ActivityLog() {
    // A key is inserted before the oldest is evicted, so the set briefly holds one more than its
    // limit.
    seen_.reserve(kSeenKeys + 1);
    pending_.reserve(kPendingKeys + 1);
}

bool ActivityLog::push(std::vector<ActivityEvent> batch, Time now, std::atomic<std::uint64_t>& newest_seq) {
    if (batch.empty()) return false;
    bool changed = false;
    for (auto& event : batch) {
        if (auto* result = std::get_if<ActivityEvent::Result>(&event.value)) changed |= take_result(*result);
        else changed |= take_new(std::get<ActivityEvent::New>(event.value), now);
    }
    if (changed) trim();
    // Stored after the whole batch is in place. A batch of results alone leaves the number as it
    // was, and the window sees those results through the entries it already shares.
    newest_seq.store(next_seq_ - 1, std::memory_order_release);
    return changed;
}

bool ActivityLog::take_result(ActivityEvent::Result& event) {
    // A result is matched only if its entry came first, in this batch or an earlier one; otherwise
    // it is dropped.
    const auto it = pending_.find(event.key);
    if (it == pending_.end()) return false;
    const EntryPtr entry = it->second.lock();
    pending_.erase(it);
    if (!entry) return false;
    if (!entry->result.set(clipped(std::move(event.result)))) return false;
    // An entry already trimmed from the log lives on in the window's copy; its
    // bytes are no longer the log's to count.
    if (holds(*entry)) {
        // Counted after the cell is set and before trimming, because trim subtracts a size that
        // already includes the result.
        text_bytes_ += entry->result.get()->text.size();
        trim();
    }
    return true;
}

bool ActivityLog::take_new(ActivityEvent::New& event, Time now) {
    if (!event.dedup_key.empty()) {
        const auto [key, added] = seen_.insert(std::move(event.dedup_key));
        if (!added) return false;
        seen_order_.push_back(*key);
        while (seen_order_.size() > kSeenKeys) {
            const std::string_view oldest = seen_order_.front();
            seen_order_.pop_front();
            // The view points into the key being erased, so it leaves the order first, and erasing
            // by iterator avoids reading the key while it is destroyed.
            seen_.erase(seen_.find(oldest));
        }
    }
    auto entry = std::make_shared<ActivityEntry>();
    // An event dated 90 seconds ahead is stored at `now`, while one 30 seconds ahead keeps its
    // time.
    entry->at = event.at > now + kFutureSlack ? now : event.at;
    fit_details(event.steps);
    entry->steps = std::move(event.steps);
    entry->text = clip_line(event.text, kLineChars);
    entry->params = std::move(event.params);
    entry->extra_text = std::move(event.extra_text);
    entry->source = std::move(event.source);
    entry->took = event.took;
    entry->is_error = event.is_error;
    entry->kind = event.kind;
    // Duplicates have already returned, so they use up no sequence number.
    entry->seq = next_seq_++;
    entry->expects_result = event.result.has_value() || event.result_key.has_value();
    if (event.result) (void)entry->result.set(clipped(std::move(*event.result)));

    EntryPtr shared = std::move(entry);
    if (event.result_key && shared->result.get() == nullptr) remember_pending(*event.result_key, shared);
    text_bytes_ += entry_size(*shared);
    entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), shared, kBefore), shared);
    trim();
    return true;
}

void ActivityLog::remember_pending(const std::string& key, const EntryPtr& entry) {
    // A key that is still pending moves to the newer entry and keeps its place in the order.
    if (auto [it, added] = pending_.insert_or_assign(key, entry); added) pending_order_.push_back(key);
    if (pending_order_.size() > kPendingOrderCompaction) {
        // A key given, answered and given again sits in the order more than
        // once; keeping only its last place keeps the order bounded.
        std::unordered_set<std::string_view> kept;
        std::deque<std::string> order;
        for (auto k = pending_order_.rbegin(); k != pending_order_.rend(); ++k) {
            const auto present = pending_.find(*k);
            // The set views the map's key, not `*k`, whose string is moved away. Walking backwards
            // turns a, b, a into b, a, and answered keys fall out.
            if (present != pending_.end() && kept.insert(present->first).second) order.push_front(std::move(*k));
        }
        pending_order_ = std::move(order);
    }
    while (pending_.size() > kPendingKeys && !pending_order_.empty()) {
        // Erasing a key that was already answered does nothing, so the loop goes on until the map
        // fits. A later result for an evicted key finds no entry.
        pending_.erase(pending_order_.front());
        pending_order_.pop_front();
    }
}

bool ActivityLog::holds(const ActivityEntry& entry) const {
    // Time and sequence never change once an entry is stored, and sequences are unique, so the
    // binary search leaves one candidate to compare by address.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), &entry,
                                     [](const EntryPtr& e, const ActivityEntry* x) { return entry_before(*e, *x); });
    return it != entries_.end() && it->get() == &entry;
}

void ActivityLog::trim() {
    std::size_t drop = 0;
    while (drop < entries_.size() && (entries_.size() - drop > max_entries || text_bytes_ > max_bytes)) {
        text_bytes_ -= std::min(text_bytes_, entry_size(*entries_[drop]));
        ++drop;
    }
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::vector<EntryPtr> ActivityLog::entries_after(std::uint64_t seq) const {
    std::vector<EntryPtr> out;
    // The order is by time, so a late event with an old time may sit anywhere and the whole log is
    // scanned. Only pointers are copied.
    for (const auto& e : entries_)
        if (e->seq > seq) out.push_back(e);
    return out;
}

} // namespace tallowin::activity
