#pragma once
// One git command in a folder, for the turn context (branch, recent commits,
// working-tree state). Blocks the calling thread; any thread may call it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

// A git that hangs (a network mount, a lock, a hook) must not hold a turn.
inline constexpr std::chrono::milliseconds kGitTimeLimit{10'000};

// What git printed on standard output (invalid UTF-8 as U+FFFD, white space
// at the end removed) when it ran and exited with 0; nothing otherwise,
// silently: not installed, no such folder, not a repository, a non-zero exit,
// or still running at `limit` (its whole process group is killed). Standard
// error is never returned. Git never prompts for a password here, and starts
// no program that the repository's config or hooks name.
[[nodiscard]] std::optional<std::string> run_git(std::string_view folder, const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit = kGitTimeLimit);

} // namespace tallowin::daemon
