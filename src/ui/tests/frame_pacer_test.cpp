#include "ui/frame_pacer.hpp"

#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

constexpr std::int64_t kMs = 1'000'000;

struct Flood {
    int frames = 0;                    // drawn while output flowed
    std::int64_t last_frame_ns = -1;   // when the frame with the last output started
};

// Output asks for a repaint every 0.1 ms for a second, as a flood does; the
// window draws a repaint when the pacer lets it, each frame taking `cost_ns`,
// of which `cpu_ns` the window thread's processor time (the rest waits for
// the display).
Flood flood(std::int64_t refresh_ns, std::int64_t cost_ns, std::int64_t cpu_ns) {
    constexpr std::int64_t kStep = kMs / 10, kEnd = 1000 * kMs;
    FramePacer pacer(refresh_ns);
    Flood f;
    std::int64_t drawn_up_to = -1;  // the newest output a frame has drawn
    for (std::int64_t t = 0; t < kEnd + 200 * kMs;) {
        const std::int64_t newest = std::min(t, kEnd - kStep) / kStep * kStep;
        if (newest > drawn_up_to && pacer.repaint_due(t)) {
            pacer.frame_started(t);
            if (t < kEnd) ++f.frames;
            if (newest == kEnd - kStep) f.last_frame_ns = t;
            drawn_up_to = newest;
            t += cost_ns;
            pacer.frame_ended(t, cpu_ns);
        } else {
            t += kStep;
        }
    }
    return f;
}

TEST(FramePacer, AFloodIsDrawnAtMostOnceARefreshAndItsLastScreenWithinOne) {
    struct Case {
        std::int64_t refresh_ns, cost_ns, cpu_ns;
        int at_most, at_least;
        std::int64_t last_within_ns;  // of the flood's end
    };
    constexpr std::int64_t k60Hz = 1'000'000'000 / 60;
    const Case cases[] = {
        {k60Hz, 2 * kMs, 2 * kMs, 61, 55, k60Hz},
        {1'000'000'000 / 144, 2 * kMs, 2 * kMs, 145, 130, 1'000'000'000 / 144},
        {0, 2 * kMs, 2 * kMs, 61, 55, FramePacer::kDefaultRefreshNs},  // the display does not say
        // Frames that wait for the display rest no longer for it.
        {k60Hz, 30 * kMs, 2 * kMs, 34, 30, 32 * kMs},
        // Frames that keep the window thread busy longer than half a refresh
        // leave it idle as long again, so drawing takes at most half of it.
        {k60Hz, 10 * kMs, 10 * kMs, 51, 45, 20 * kMs},
        {k60Hz, 30 * kMs, 30 * kMs, 18, 15, 60 * kMs},
    };
    for (const Case& c : cases) {
        const Flood f = flood(c.refresh_ns, c.cost_ns, c.cpu_ns);
        EXPECT_LE(f.frames, c.at_most) << c.refresh_ns << " " << c.cost_ns << " " << c.cpu_ns;
        EXPECT_GE(f.frames, c.at_least) << "the flood was not drawn at its rate: " << c.refresh_ns << " "
                                        << c.cost_ns << " " << c.cpu_ns;
        ASSERT_GE(f.last_frame_ns, 0) << "the last screen was never drawn";
        EXPECT_LE(f.last_frame_ns, 1000 * kMs + c.last_within_ns) << c.refresh_ns << " " << c.cost_ns;
    }
}

TEST(FramePacer, ARestAfterACostlyFrameIsBounded) {
    FramePacer pacer(1'000'000'000 / 60);
    pacer.frame_started(0);
    pacer.frame_ended(900 * kMs, 900 * kMs);  // shaders built
    EXPECT_FALSE(pacer.repaint_due(900 * kMs + FramePacer::kMaxRestNs - 1));
    EXPECT_TRUE(pacer.repaint_due(900 * kMs + FramePacer::kMaxRestNs));
}

TEST(FramePacer, TheRepaintAfterAnInputFrameIsDrawnAtOnceAndTheNextOneIsPaced) {
    constexpr std::int64_t kRefresh = 1'000'000'000 / 60;
    FramePacer pacer(kRefresh);
    pacer.frame_started(100 * kMs, true);  // a key
    EXPECT_TRUE(pacer.repaint_due(101 * kMs)) << "the key's echo waits a refresh";
    EXPECT_EQ(pacer.next_frame_ns(), 100 * kMs);
    pacer.frame_started(101 * kMs);  // the echo
    EXPECT_FALSE(pacer.repaint_due(102 * kMs)) << "output after the echo is not paced";
    EXPECT_TRUE(pacer.repaint_due(101 * kMs + kRefresh));
}

} // namespace
} // namespace tallowin::app
