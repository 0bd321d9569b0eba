#pragma once
// The activity events read from one transcript (a session's own, or one of
// its helpers') between two hand-overs to the activity log, bounded in events
// and bytes so that one round never hands on more than a few MiB.

#include "agents/activity/entry.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tallowin::claude {

inline constexpr std::uint64_t kSessionItemBytes = 2'097'152;
inline constexpr std::uint64_t kHelperItemBytes = 524'288;
inline constexpr std::size_t kSessionBackfillCap = 40;
inline constexpr std::size_t kHelperBackfillCap = 4;
inline constexpr std::size_t kItemCap = 400;

struct TranscriptItems {
    // "cc/{session id}", or "cc/{session id}/{helper id}" for a helper.
    std::string key;
    std::deque<activity::ActivityEvent> entries;
    activity::ActivitySource source;
    std::size_t count = 0; // `New` events in `entries`
    std::uint64_t bytes = 0;
    std::uint64_t byte_budget = kSessionItemBytes;
    std::size_t backfill_cap = kSessionBackfillCap;
    // The round that last touched the buffer; the time of a line without one.
    activity::Time refreshed_at{};
    bool is_subagent = false;
    // While set, only the newest `backfill_cap` entries are kept.
    bool backfilling = false;

    [[nodiscard]] static TranscriptItems for_session(std::string_view session_id, activity::ActivitySource source);
    [[nodiscard]] static TranscriptItems for_helper(std::string_view session_id, std::string_view helper_id,
                                                    activity::ActivitySource source);

    void push(activity::ActivityEvent::New event);
    // A late result is not counted as an entry, but its bytes are.
    void push_result(activity::ActivityEvent::Result event);
    // Drops the oldest events while the count, the number of events or the
    // bytes are over their bounds.
    void trim();
    // Everything gathered so far, oldest first; the buffer starts counting anew.
    [[nodiscard]] std::vector<activity::ActivityEvent> take();
};

// Bytes of text an event carries: its texts, keys, steps and parameters.
[[nodiscard]] std::uint64_t event_size(const activity::ActivityEvent& event);

} // namespace tallowin::claude
