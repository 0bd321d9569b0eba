#pragma once
// Following a running build's log for a bounded time: the newest lines that
// match an optional step filter, with counters and why the listening stopped.

#include "plugins/kilnor/api.hpp"
#include "plugins/kilnor/log_stream.hpp"
#include "rest/rest.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor {

struct LogTailOptions {
    std::optional<std::string> step;  // keep lines whose step contains this, any case
    std::chrono::milliseconds duration{30'000};
    std::chrono::milliseconds idle{10'000};
    std::int64_t after = 0;           // negative counts as 0
    std::size_t tail = 50;            // the newest kept lines returned; 0 returns none
    std::uint64_t max_bytes = 8 * 1024 * 1024;
};

struct LogTail {
    std::vector<LogLine> lines; // oldest first
    std::vector<std::string> steps; // the first 24 distinct steps seen
    TailEnd end;
    std::uint64_t received = 0;
    std::uint64_t kept = 0;
    std::int64_t last_sequence = 0;
};

// "/repos/<slug>/builds/<run>/logs?afterSequence=<n>" behind the base URL.
[[nodiscard]] std::string log_stream_url(const KilnorApi& api, std::string_view slug, std::string_view run_id,
                                         std::int64_t after);

// Blocks while the stream opens (at most the duration) and then at most the
// duration again; the stream's reader runs on "kilnor-log-tail".
[[nodiscard]] std::expected<LogTail, SurfaceError> log_tail_thread(const KilnorApi& api, std::string_view slug,
                                                                   std::string_view run_id,
                                                                   const LogTailOptions& options);

// The tail's state while listening, fed one line at a time.
class TailState {
public:
    explicit TailState(const LogTailOptions& options);
    void add(LogLine line);
    [[nodiscard]] LogTail finish(TailEnd end) &&;

private:
    std::optional<std::string> filter_;
    std::size_t tail_;
    std::vector<LogLine> ring_; // a ring of `tail_` lines once full
    std::size_t oldest_ = 0;
    LogTail result_;
};

} // namespace tallowin::plugins::kilnor
