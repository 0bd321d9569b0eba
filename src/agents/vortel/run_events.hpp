#pragma once
// The events an agent run inside a machine appends to its events.jsonl,
// read a page at a time from where the last look stopped and turned into
// activity: its narration, notices, the person's messages, tool calls and
// their results, its start and its end.

#include "agents/activity/entry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vortel_kernel {
class Vfs;
}

namespace tallowin::vortel {

inline constexpr std::size_t kNarrationBytes = 32'768;
inline constexpr std::size_t kRunTextBytes = 32'768;
inline constexpr std::size_t kWhyBytes = 4'096;
inline constexpr std::size_t kRunNameChars = 64;
inline constexpr int kPagesPerLook = 4;

// How far one run has been read, and the narration not yet shown.
struct RunCursor {
    // The events file was there at the last look; cleared when a look stopped
    // with lines left, so that the next look reads on.
    bool events_present = false;
    std::pair<std::uint64_t, std::uint64_t> events_stamp{}; // size and change time
    std::string name;
    std::string narration;
    std::uint64_t last_seq = 0;
    std::uint64_t narration_seq = 0;
    std::optional<activity::Time> narration_time;
    // Text was cut to fit: the rest waits for the flush to be dropped.
    bool narration_full = false;
};

[[nodiscard]] activity::ActivitySource run_source(std::string_view machine, std::string_view run,
                                                  std::string_view name);
[[nodiscard]] activity::ActivityEvent::New started_entry(std::string_view machine, std::string_view run,
                                                         std::string_view name, std::string_view goal,
                                                         std::string_view model, activity::Time at);
// The narration as one entry, dated by its first text (else `fallback`); nothing when blank.
void flush_narration(std::string_view machine, std::string_view run, RunCursor& cursor,
                     std::vector<activity::ActivityEvent>& out, activity::Time fallback);
// Reads the lines above `cursor.last_seq`, at most four pages, and appends
// what they show. Never fails: what cannot be read ends the look.
void read_run_events(std::string_view machine, std::string_view run, vortel_kernel::Vfs& vfs, RunCursor& cursor,
                     activity::Time now, std::vector<activity::ActivityEvent>& out);

} // namespace tallowin::vortel
