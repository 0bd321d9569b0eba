/*
 * Measures startup phases from one steady-clock moment. The first call to any function here fixes
 * that moment, so `mark_launch` must run first for times to count from launch.
 */
#include "startup_trace.hpp"

#include "base/log.hpp"

#include <chrono>

namespace tallowin::startup_trace {
namespace {

std::chrono::steady_clock::time_point launch() {
    // Set once, even when several threads make the first call together.
    static const std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    return at;
}

} // namespace

void mark_launch() { (void)launch(); }

double since_launch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - launch()).count();
}

void phase(std::string_view what) {
    base::log::debug("tallowin::startup", "startup :: {} at {:.1f} ms", what, since_launch_ms());
}

} // namespace tallowin::startup_trace
