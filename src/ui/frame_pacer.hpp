#pragma once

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
class FramePacer {
public:
    explicit FramePacer(std::int64_t refresh_ns) : refresh_ns_(refresh_ns > 0 ? refresh_ns : kDefaultRefreshNs) {}

    // Time between two refreshes: 60 Hz when the display does not say.
    static constexpr std::int64_t kDefaultRefreshNs = 1'000'000'000 / 60;

    // The first moment a held repaint may be drawn.
    [[nodiscard]] std::int64_t next_frame_ns() const { return last_frame_ns_ + (after_input_ ? 0 : refresh_ns_); }
    [[nodiscard]] bool repaint_due(std::int64_t now_ns) const { return now_ns >= next_frame_ns(); }
    // A frame starts now, drawn for input (or its settling) or not.
    void frame_started(std::int64_t now_ns, bool for_input = false) {
        last_frame_ns_ = now_ns;
        after_input_ = for_input;
    }

private:
    std::int64_t refresh_ns_;
    std::int64_t last_frame_ns_ = 0;
    bool after_input_ = false;
};

} // namespace tallowin::app
