#pragma once
// Starting a helper program directly (never through a shell) and waiting for it.

#include "base/error.hpp"

#include <string>
#include <vector>

namespace tallowin::platform {

// A prepared command, not started: the program (looked up on PATH when it has
// no '/') and its arguments, each passed to it as one argument.
struct ProcessCommand {
    std::string program;
    std::vector<std::string> args;
    friend bool operator==(const ProcessCommand&, const ProcessCommand&) = default;
};

// Starts the command with the standard streams of this process and waits for it.
// The value is its exit status (128 + the signal when a signal ended it).
[[nodiscard]] base::Result<int> run_and_wait(const ProcessCommand& command);

} // namespace tallowin::platform
