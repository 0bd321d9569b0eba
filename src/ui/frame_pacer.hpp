#pragma once

#include <algorithm>
#include <cstdint>

namespace tallowin::app {

// When a frame asked for by a repaint alone (output arriving, a timer) may be
// drawn: at most once a display refresh, so a flood is drawn at display rate
// however fast its bytes come, and the frames leave the processor to the
// threads that read and parse it. The display's swap may not wait for its
// refresh (a virtual display, or none), so the window keeps the pace itself.
// Input is drawn at once and does not ask here; nor does the first repaint
// after a frame drawn for input, which shows what the input brought (a key's
// echo) in the next frame rather than a refresh later.
// After a frame, a repaint also waits as long as the frame kept the window
// thread busy: frames cheaper than half a refresh are not held back, while
// costly ones (a software renderer drawing a whole grid of colours) take at
// most half a processor in a flood, and the rest goes to the threads that
// read and parse it.
class FramePacer {
public:
    explicit FramePacer(std::int64_t refresh_ns) : refresh_ns_(refresh_ns > 0 ? refresh_ns : kDefaultRefreshNs) {}

    // Time between two refreshes: 60 Hz when the display does not say.
    static constexpr std::int64_t kDefaultRefreshNs = 1'000'000'000 / 60;

    // The first moment a held repaint may be drawn.
    [[nodiscard]] std::int64_t next_frame_ns() const {
        return after_input_ ? last_frame_ns_ : std::max(last_frame_ns_ + refresh_ns_, rest_until_ns_);
    }
    [[nodiscard]] bool repaint_due(std::int64_t now_ns) const { return now_ns >= next_frame_ns(); }
    // A frame starts now, drawn for input (or its settling) or not.
    void frame_started(std::int64_t now_ns, bool for_input = false) {
        last_frame_ns_ = now_ns;
        after_input_ = for_input;
    }
    // The longest rest: a frame that built shaders or a font atlas holds
    // later output back no longer than this.
    static constexpr std::int64_t kMaxRestNs = 100'000'000;
    // The frame has been shown at `now_ns`, having cost the window thread
    // `cpu_ns` of processor time.
    void frame_ended(std::int64_t now_ns, std::int64_t cpu_ns) {
        rest_until_ns_ = now_ns + std::clamp<std::int64_t>(cpu_ns, 0, kMaxRestNs);
    }

private:
    std::int64_t refresh_ns_;
    std::int64_t last_frame_ns_ = 0;
    std::int64_t rest_until_ns_ = 0;
    bool after_input_ = false;
};

} // namespace tallowin::app
