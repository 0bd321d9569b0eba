#pragma once
// The reading side of the agent runs a machine keeps under
// /var/lib/agent/runs: list them, read a run's record, learn its last event
// and tail its events within a byte budget, as the reader's file scope allows.
// Reads change nothing, and a log may grow while it is read.

#include "vortel-kernel/agent/run_record.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel {

class Vfs;

inline constexpr std::string_view kRunsFolder = "/var/lib/agent/runs";
inline constexpr std::size_t kMaxRunsListed = 512;
inline constexpr std::uint64_t kMaxRunRecordBytes = 2097152;
inline constexpr std::size_t kMaxEventLineBytes = 524288;
// What the application's tailer asks for in one page.
inline constexpr std::size_t kEventPageBudget = 262144;

struct EventPage {
    std::optional<std::uint64_t> last;
    std::string text; // whole lines, each with its line feed
    bool more = false;
    friend bool operator==(const EventPage&, const EventPage&) = default;
};

// The number of an event line, `{"seq":` and 1 to 19 digits.
[[nodiscard]] std::optional<std::uint64_t> event_seq(std::string_view line);

class AgentStore {
  public:
    // Reads as `vfs.scope` allows.
    explicit AgentStore(Vfs& vfs) : vfs_(vfs) {}

    [[nodiscard]] std::vector<std::string> list_runs();
    [[nodiscard]] std::expected<RunRecord, std::string> read_run(std::string_view id);
    [[nodiscard]] std::optional<std::uint64_t> last_seq(std::string_view id);
    // Lines numbered above `since`; the first is returned whatever its size.
    [[nodiscard]] EventPage events_since(std::string_view id, std::uint64_t since, std::size_t budget);

  private:
    Vfs& vfs_;
};

} // namespace vortel_kernel
