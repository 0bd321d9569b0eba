#include "startup_trace.hpp"

#include "base/log.hpp"

#include <chrono>
#include <ctime>
#include <mutex>

namespace tallowin::startup_trace {
namespace {

struct Launch {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    // Processor time of the whole process so far, nearly all of it the loader's.
    double before_main_ms = 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
};

const Launch& launch() {
    static const Launch l;
    return l;
}

} // namespace

void mark_launch() { (void)launch(); }

double since_launch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - launch().at).count();
}

void phase(std::string_view what) {
    static std::once_flag first;
    std::call_once(first, [] {
        base::log::debug("tallowin::startup", "startup :: {:.1f} ms of processor time before main (libraries loaded)",
                         launch().before_main_ms);
    });
    // The processor time of every thread so far: under load, waits stretch the
    // milliseconds since launch while this shows the work the start did.
    base::log::debug("tallowin::startup", "startup :: {} at {:.1f} ms ({:.1f} ms of processor time)", what,
                     since_launch_ms(), 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
}

} // namespace tallowin::startup_trace
