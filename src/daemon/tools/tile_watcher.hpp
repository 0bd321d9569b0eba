#pragma once
// The tile follower: the repositories the open shell tiles work in are
// watched besides the configured folders, at most eight of them.

#include "platform/file_watch.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tallowin::daemon {

inline constexpr std::size_t kMaxFollowedRoots = 8;

// The Daemon's folder watching: the notifier, what start watched, what the
// tiles added. Followed roots are locked before the watcher, never the reverse.
struct WatcherState {
    std::optional<std::vector<std::filesystem::path>> configured; // none: no watcher was started
    std::mutex watch_mutex;
    std::shared_ptr<platform::FileWatch> watch;
    platform::FileWatch::SkipName skip; // the ignored names, never descended into
    std::mutex followed_mutex;
    std::vector<std::filesystem::path> followed; // sorted
};

// Each start of the follower takes the next value; only the newest applies.
[[nodiscard]] std::uint64_t next_tile_generation();

// The repository roots of the tile folders, in path order: the home folder,
// a drive's root and roots inside another are left out.
[[nodiscard]] std::vector<std::filesystem::path> tile_roots(const std::vector<std::filesystem::path>& folders,
                                                            const std::optional<std::filesystem::path>& home);

// Makes the followed roots those of `folders` (none when `watch_tiles` is
// off), unless a newer follower has started meanwhile.
void follow_tiles(const std::vector<std::filesystem::path>& folders, bool watch_tiles,
                  const std::optional<std::filesystem::path>& home, WatcherState& state, std::uint64_t generation);

// Starts a "daemon-watch-tiles" thread for `folders` with a new generation;
// `watch_tiles` reads the setting afresh there. A thread that cannot start is skipped.
void start_tile_follower(std::shared_ptr<WatcherState> state, std::vector<std::filesystem::path> folders,
                         std::function<bool()> watch_tiles);

// $HOME when set and not empty.
[[nodiscard]] std::optional<std::filesystem::path> home_folder();

} // namespace tallowin::daemon
