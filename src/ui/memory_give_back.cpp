#include "ui/memory_give_back.hpp"

#include <algorithm>

namespace tallowin::app {

void MemoryGiveBack::now() {
    give_back_();
    last_ = least_ = free_bytes_();
}

std::optional<std::chrono::milliseconds> MemoryGiveBack::frame(std::int64_t now_ns) {
    if (now_ns < next_look_ns_) return std::nullopt;
    next_look_ns_ = now_ns + kLookGapNs;
    const std::size_t free = free_bytes_();
    const std::size_t before = std::exchange(last_, free);
    least_ = std::min(least_, free);
    const bool grew = free > before;
    // Still growing: the next look may find it let go of all it will.
    if (free - least_ >= kGrowth && !grew) {
        now();
        return std::nullopt;
    }
    if (grew) return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(kLookGapNs));
    return std::nullopt;
}

} // namespace tallowin::app
