/*
 * Turns clock readings into the whole, unsigned numbers that guests and call statistics use.
 * Fractions are cut off, not rounded, and time that runs backwards counts as 0.
 */
#include "zemlar-workload/clocks.hpp"

#include "zemlar-workload/run_host.hpp"

namespace zemlar_workload {

uint64_t unix_ms(SystemInstant t) {
    const auto since = t.time_since_epoch();
    // Cast to unsigned, a negative count would become a huge number.
    if (since.count() < 0) return 0;
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// 1.999 ms gives 1.
uint64_t whole_ms_between(MonotonicInstant start, MonotonicInstant now) {
    if (now < start) return 0;
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
    return elapsed.count() <= 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

uint64_t whole_us_between(MonotonicInstant start, MonotonicInstant now) {
    if (now < start) return 0;
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - start).count());
}

namespace clock {
// `started` has to come from the same clock source as the reading here, or the difference means
// nothing.
uint64_t now_ms(const RunHost& run) { return whole_ms_between(run.started, run.clocks.monotonic()); }
} // namespace clock

namespace wall_clock {
uint64_t now_unix_ms(const RunClocks& clocks) { return unix_ms(clocks.system()); }
} // namespace wall_clock

namespace usage {
uint64_t fuel_used(const RunHost& run) { return run.fuel_used; }
uint64_t peak_memory_bytes(const RunHost& run) { return run.peak_memory_bytes; }
} // namespace usage

} // namespace zemlar_workload
