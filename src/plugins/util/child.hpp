#pragma once
// Running a local program (above all git) for a plug-in verb: it must never
// hang the worker, block on a full pipe or wait for a password prompt. The
// caller prepares the command; the runner only sets the standard streams.

#include "base/error.hpp"
#include "platform/captured_process.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace tallowin::plugins::util {

using ChildCommand = platform::CapturedCommand;

// What the caller's host makes of a command that reads the user's files on
// its own: the same command, confined to what it may read, or why it cannot
// be. An empty one runs the command as it is.
using ChildConfiner = std::function<std::expected<ChildCommand, std::string>(const ChildCommand&)>;

// Each stream keeps at most this much; the rest is read and dropped.
inline constexpr std::size_t kMaxChildStreamBytes = 8 * 1024 * 1024;

// A run that ended by itself. The exit code is not judged: 1 is a result too.
struct ChildOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::uint32_t exit_code = 0;
};

// Runs the command to its end or to `limit`. Standard input is the null
// device; the child leads its own process group and the deadline stops the
// whole group, so a descendant that keeps the pipes open cannot hold the call
// past it. Blocks the calling thread: call it from a worker.
[[nodiscard]] base::Result<ChildOutput> run_child(const ChildCommand& command, std::chrono::milliseconds limit);

} // namespace tallowin::plugins::util
