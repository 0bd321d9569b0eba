#pragma once
// When the window hands the allocator's free pages back to the system. The
// allocator keeps what was let go of (a flood's blocks and rows, the start's
// bakes and decoders, a closed tab), and a resident size that only grows is
// what a user sees. Asked each frame, it looks at most once a second how much
// the allocator holds free, and gives back once that grew by a megabyte or more
// since it was least and holds still: not while a flood takes it again at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace tallowin::app {

class MemoryGiveBack {
public:
    // What the allocator holds free now, and what hands its free pages back.
    MemoryGiveBack(std::function<std::size_t()> free_bytes, std::function<void()> give_back)
        : free_bytes_(std::move(free_bytes)), give_back_(std::move(give_back)) {}

    static constexpr std::size_t kGrowth = std::size_t(1) << 20;
    static constexpr std::int64_t kLookGapNs = 1'000'000'000;

    // Gives back now (the start settled, an atlas went to the GPU).
    void now();
    // Looks, when a look is due, and gives back when enough was let go of.
    // Returns when to ask again while a megabyte or more was let go of and more
    // still is, so a window that draws nothing more still gives back what a
    // flood left; the small ups and downs of an idle window ask for no frame.
    std::optional<std::chrono::milliseconds> frame(std::int64_t now_ns);

private:
    std::function<std::size_t()> free_bytes_;
    std::function<void()> give_back_;
    std::int64_t next_look_ns_ = 0;
    // The least free since the last give-back, and free at the last look.
    std::size_t least_ = std::numeric_limits<std::size_t>::max();
    std::size_t last_ = std::numeric_limits<std::size_t>::max();
};

} // namespace tallowin::app
