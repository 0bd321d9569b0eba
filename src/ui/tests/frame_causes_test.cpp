// A frame that new readings alone asked for lets the other views stand as
// drawn; anything else that asked along with them builds them.

#include "ui/frame_causes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowin::app {
namespace {

// A frame with no cause at all is not one for readings alone: the reading flag must be set, and
// each other flag tried here beside it turns the answer to false.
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
        {"a sample and a key's echo", {.echo = true, .reading = true}, false},
        {"a sample and a key", {.input = true, .reading = true}, false},
        {"a sample while input settles", {.settle = true, .reading = true}, false},
        {"a sample and the last frame's repaint", {.reading = true, .app = true}, false},
        {"a sample and a timer", {.reading = true, .timer = true}, false},
        {"a sample and a screenshot", {.reading = true, .screenshot = true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.causes.readings_alone(), c.alone) << c.what;
    // Each cause set adds its phrase, parted by a comma and a space, and the worker's comes before
    // the reading's.
    EXPECT_EQ((FrameCauses{.worker = true, .reading = true}).text(), "a worker's repaint, a new reading");
}

// Input, settling or an echo is enough by itself, and output beside it does not take that away: a
// worker with an echo is for input, a worker alone is not. Timers and readings do not count as
// input either.
TEST(FrameCauses, AKeysEchoIsDrawnAsInputIsAndOutputIsNot) {
    struct Case {
        std::string what;
        FrameCauses causes;
        bool for_input;
    };
    const std::vector<Case> cases = {
        {"a key", {.input = true}, true},
        {"input settling", {.settle = true}, true},
        {"a key's echo", {.echo = true}, true},
        {"a key's echo and a flood's output", {.worker = true, .echo = true}, true},
        {"a flood's output", {.worker = true}, false},
        {"a timer", {.timer = true}, false},
        {"a sample", {.reading = true}, false},
    };
    // The case's words are streamed into the failure, since the line number is the same for every
    // row.
    for (const Case& c : cases) EXPECT_EQ(c.causes.for_input(), c.for_input) << c.what;
    EXPECT_EQ((FrameCauses{.echo = true}).text(), "a key's echo");
}

} // namespace
} // namespace tallowin::app
