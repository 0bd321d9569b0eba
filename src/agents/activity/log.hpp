#pragma once
// The process-wide activity log that every producer hands its events to,
// under the mutex of the agents state: one entry per dedup key, results
// joined to their entries later, sorted by (time, sequence), and bounded in
// entries and bytes. `newest_seq` sits beside it, outside the mutex, so the
// window locks only when there is something new to copy.

#include "agents/activity/entry.hpp"

#include <atomic>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tallowin::activity {

class ActivityLog {
public:
    static constexpr std::uint64_t kMaxEntries = 4'000;
    static constexpr std::uint64_t kMaxBytes = 25'165'824; // 24 MiB
    static constexpr std::size_t kSeenKeys = 16'384;
    static constexpr std::size_t kPendingKeys = 2'048;
    static constexpr std::size_t kPendingOrderCompaction = 4'096;
    // Entries dated further ahead than this are stored at the present time.
    static constexpr std::chrono::seconds kFutureSlack{60};

    ActivityLog();

    // Handles the batch in order; true when an entry was added or a result set.
    // A non-empty batch leaves the newest sequence number in `newest_seq`.
    bool push(std::vector<ActivityEvent> batch, Time now, std::atomic<std::uint64_t>& newest_seq);
    // Drops the oldest entries while either bound is exceeded.
    void trim();

    // Every entry whose sequence number is above `seq`, in the log's order.
    [[nodiscard]] std::vector<EntryPtr> entries_after(std::uint64_t seq) const;

    [[nodiscard]] const std::deque<EntryPtr>& entries() const { return entries_; }
    [[nodiscard]] std::uint64_t text_bytes() const { return text_bytes_; }
    [[nodiscard]] std::uint64_t next_seq() const { return next_seq_; }
    [[nodiscard]] std::size_t pending_count() const { return pending_.size(); }
    [[nodiscard]] std::size_t pending_order_size() const { return pending_order_.size(); }
    [[nodiscard]] std::size_t seen_count() const { return seen_.size(); }

    std::uint64_t max_entries = kMaxEntries;
    std::uint64_t max_bytes = kMaxBytes;

private:
    bool take_result(ActivityEvent::Result& event);
    bool take_new(ActivityEvent::New& event, Time now);
    void remember_pending(const std::string& key, const EntryPtr& entry);
    [[nodiscard]] bool holds(const ActivityEntry& entry) const;

    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    std::deque<EntryPtr> entries_;
    std::unordered_map<std::string, std::weak_ptr<const ActivityEntry>, KeyHash, std::equal_to<>> pending_;
    std::deque<std::string> pending_order_;
    std::unordered_set<std::string, KeyHash, std::equal_to<>> seen_;
    // Views of the keys in `seen_`, whose nodes never move.
    std::deque<std::string_view> seen_order_;
    std::uint64_t text_bytes_ = 0;
    std::uint64_t next_seq_ = 1;
};

} // namespace tallowin::activity
