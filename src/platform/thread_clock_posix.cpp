/*
 * Reads the POSIX per-thread processor clock and folds seconds and nanoseconds into one 64-bit
 * count.
 */
#include "platform/thread_clock.hpp"

#include <ctime>

namespace tallowin::platform {

std::int64_t thread_cpu_ns() {
    timespec ts{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace tallowin::platform
