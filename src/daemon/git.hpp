#pragma once
// One git command in a folder, for the turn context (branch, recent commits,
// working-tree state). Blocks the calling thread; any thread may call it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

class Confinement;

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

// The same, run in the sandbox that shows `followed` (which holds `folder`):
// a repository whose git folder or work tree lies outside it is not read.
// Where no sandbox can be made, git runs as above, its programs still off.
[[nodiscard]] std::optional<std::string> run_git(const Confinement& confinement, const std::filesystem::path& followed,
                                                 std::string_view folder, const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit = kGitTimeLimit);

} // namespace tallowin::daemon
