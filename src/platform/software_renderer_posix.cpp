#include "platform/software_renderer.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace tallowin::platform {

void limit_software_renderer_threads(unsigned threads) {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores > 0) threads = std::min(threads, cores);
    // Not overwriting: the user's own setting wins.
    ::setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}

} // namespace tallowin::platform
