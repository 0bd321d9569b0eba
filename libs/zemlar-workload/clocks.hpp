#pragma once
// The two clocks a workload guest reads: milliseconds since its run began
// and Unix milliseconds of the system time, and the usage figures. A run
// reads the computer's clocks unless its owner gave it others.

#include <chrono>
#include <cstdint>
#include <memory>

namespace zemlar_workload {

struct RunHost;

using MonotonicInstant = std::chrono::steady_clock::time_point;
using SystemInstant = std::chrono::system_clock::time_point;

// Where a run's time comes from when it is not the computer's own clocks.
class ClockSource {
  public:
    virtual ~ClockSource() = default;
    [[nodiscard]] virtual MonotonicInstant monotonic() const = 0;
    [[nodiscard]] virtual SystemInstant system() const = 0;
};

struct RunClocks {
    std::shared_ptr<const ClockSource> source; // none: the computer's clocks

    [[nodiscard]] MonotonicInstant monotonic() const {
        return source ? source->monotonic() : std::chrono::steady_clock::now();
    }
    [[nodiscard]] SystemInstant system() const { return source ? source->system() : std::chrono::system_clock::now(); }
};

// Whole Unix milliseconds of `t`; 0 before 1970.
[[nodiscard]] uint64_t unix_ms(SystemInstant t);
// Whole milliseconds and microseconds from `start` to `now`; 0 when `now` is earlier.
[[nodiscard]] uint64_t whole_ms_between(MonotonicInstant start, MonotonicInstant now);
[[nodiscard]] uint64_t whole_us_between(MonotonicInstant start, MonotonicInstant now);
// Whole milliseconds of `elapsed`; 0 when it is not positive.
[[nodiscard]] uint64_t whole_ms(std::chrono::nanoseconds elapsed);

namespace clock {
// Milliseconds since the run started.
[[nodiscard]] uint64_t now_ms(const RunHost& run);
} // namespace clock

namespace wall_clock {
// Not cached, not pinned: two calls may go backwards if the system time is set back.
[[nodiscard]] uint64_t now_unix_ms(const RunClocks& clocks = {});
} // namespace wall_clock

namespace usage {
[[nodiscard]] uint64_t fuel_used(const RunHost& run);
[[nodiscard]] uint64_t peak_memory_bytes(const RunHost& run);
} // namespace usage

} // namespace zemlar_workload
