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
    if (free - least_ < kGrowth) return std::nullopt;
    // Still growing: the next look may find it let go of all it will, and an
    // idle window would draw no frame to look in.
    if (free > before) return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(kLookGapNs));
    now();
    return std::nullopt;
}

} // namespace tallowin::app
