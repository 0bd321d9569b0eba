#include "platform/captured_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tallowin::platform {
namespace {

using namespace std::chrono_literals;

// How a real `sh -c` ended, waited for with a 30 s ceiling.
std::optional<ProcessEnd> end_of(const std::string& script) {
    CapturedCommand command;
    command.program = "sh";
    command.args = {"-c", script};
    auto started = start_captured(command);
    if (!started) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        auto end = started->process.try_end();
        if (!end) return std::nullopt;
        if (*end) return **end;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// A signal's end is told from an exit, though both give the same status.
TEST(CapturedProcess, TellsASignalsEndFromAnExit) {
    EXPECT_EQ(end_of("exit 0"), (ProcessEnd{0, 0}));
    EXPECT_EQ(end_of("exit 137"), (ProcessEnd{137, 0}));
    EXPECT_EQ(end_of("kill -9 $$"), (ProcessEnd{137, 9}));
    EXPECT_EQ(end_of("kill -TERM $$"), (ProcessEnd{143, 15}));
}

TEST(CapturedProcess, NamesTheSignals) {
    EXPECT_EQ(signal_name(9), "SIGKILL");
    EXPECT_EQ(signal_name(15), "SIGTERM");
    EXPECT_EQ(signal_name(2), "SIGINT");
    EXPECT_EQ(signal_name(1000), std::nullopt);
}

} // namespace
} // namespace tallowin::platform
