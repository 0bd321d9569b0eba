// A frame that new readings alone asked for lets the other views stand as
// drawn; anything else that asked along with them builds them.

#include "ui/frame_causes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowin::app {
namespace {

TEST(FrameCauses, OnlyANewReadingWithNothingElseIsAFrameForReadingsAlone) {
    struct Case {
        std::string what;
        FrameCauses causes;
        bool alone;
    };
    const std::vector<Case> cases = {
        {"a sample", {.reading = true}, true},
        {"nothing", {}, false},
        {"a sample and a worker's output", {.worker = true, .reading = true}, false},
        {"a sample and a key", {.input = true, .reading = true}, false},
        {"a sample while input settles", {.settle = true, .reading = true}, false},
        {"a sample and the last frame's repaint", {.reading = true, .app = true}, false},
        {"a sample and a timer", {.reading = true, .timer = true}, false},
        {"a sample and a screenshot", {.reading = true, .screenshot = true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.causes.readings_alone(), c.alone) << c.what;
    EXPECT_EQ((FrameCauses{.worker = true, .reading = true}).text(), "a worker's repaint, a new reading");
}

} // namespace
} // namespace tallowin::app
