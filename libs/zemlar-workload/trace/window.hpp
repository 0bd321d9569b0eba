#pragma once
// The window of a machine's calls to services: counted per call and summed
// up as one `svc.window` event once ten seconds have passed since its first
// call. It lives in the trace buffer's guarded state.

#include "zemlar-workload/clocks.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zemlar_workload {

struct TraceEvent;

struct ServiceWindow {
    static constexpr size_t kMaxSamples = 1024; // later calls are counted, not sampled
    static constexpr std::chrono::seconds kLength{10};

    std::vector<uint32_t> samples; // milliseconds, in call order
    std::optional<MonotonicInstant> start; // none while the window is empty
    uint64_t requests = 0;
    std::array<uint64_t, 4> classes{}; // answers of 2xx, 3xx, 4xx and 5xx
    uint64_t fail = 0;                 // no answer, or a status outside 200..599

    // Counts one call at `now`; a window with no start opens with it.
    void count(MonotonicInstant now, uint64_t latency_ms, bool answered, uint16_t status);

    // The `svc.window` event once the window is due at `now` (stamped
    // `at_unix_ms`), the window then empty again; none before.
    [[nodiscard]] static std::optional<TraceEvent> summarize(ServiceWindow& window, MonotonicInstant now,
                                                             uint64_t at_unix_ms);
};

namespace stats {
// The nearest-rank `p`-th percentile of ascending `sorted`; 0 for none.
[[nodiscard]] uint64_t nearest_rank(std::span<const uint32_t> sorted, uint32_t p);
} // namespace stats

} // namespace zemlar_workload
