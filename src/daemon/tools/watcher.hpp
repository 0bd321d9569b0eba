#pragma once
// The folder watcher: turns the notifier's debounced changes into file-change
// messages for the trigger scanner, one per file with its diff, or one
// summarized line for a burst.

#include "daemon/tools/trigger.hpp"
#include "platform/file_watch.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

class Confinement;

// A batch is reported once no new path has arrived for this long.
inline constexpr std::chrono::milliseconds kWatchQuiet{400};
inline constexpr std::chrono::milliseconds kWatchPoll{500};
// Diffs longer than this many bytes keep this many characters.
inline constexpr std::size_t kDiffLimit = 4096;

// True when a component of the path equals one of the names exactly.
[[nodiscard]] bool in_ignored_folder(const std::filesystem::path& path, const std::vector<std::string>& ignore);

// The path, and its diff in a fence when git shows one. The diff runs with the
// repository's own programs (external diff, text conversion, fsmonitor) off.
// It runs in the sandbox that shows the watched folder holding the path.
[[nodiscard]] std::string file_change_text(const std::filesystem::path& path, const Confinement& confinement,
                                           const std::vector<std::filesystem::path>& roots);
// A diff as it goes into the message: cut after kDiffLimit characters.
[[nodiscard]] std::string clip_diff(std::string diff);

// "a, b, c, d, e, f, … 3 more" for nine paths.
[[nodiscard]] std::string burst_preview(const std::vector<std::string>& paths);
// The path lines a summary call sees: the first 30, and past 40 a gap line and the last 10.
[[nodiscard]] std::string burst_sample(const std::vector<std::string>& paths);
[[nodiscard]] std::string burst_system_prompt();
[[nodiscard]] std::string burst_user_prompt(std::size_t count, std::string_view sample);

// Asks the gate model for a one-sentence summary: (system, user) → summary.
using BurstSummarizer = std::function<std::optional<std::string>(const std::string&, const std::string&)>;

// Changed paths in order of first arrival, without repeats.
class PendingChanges {
public:
    // Adds the changes outside ignored folders; returns how many were dropped.
    std::size_t add(const std::vector<platform::FileChange>& changes, const std::vector<std::string>& ignore,
                    Instant now);
    // The paths when the batch has been quiet for kWatchQuiet; empties it.
    [[nodiscard]] std::optional<std::vector<std::filesystem::path>> take_if_quiet(Instant now);
    [[nodiscard]] bool empty() const { return paths_.empty(); }

private:
    std::vector<std::filesystem::path> paths_;
    std::optional<Instant> last_new_;
};

// The messages for one batch: per file up to `threshold`, one summary above it.
[[nodiscard]] std::vector<ObserverMsg::FileChange>
file_change_messages(const std::vector<std::filesystem::path>& paths, std::size_t threshold,
                     const BurstSummarizer& summarize, const Confinement& confinement,
                     const std::vector<std::filesystem::path>& roots);

struct WatcherInputs {
    platform::FileWatch* watch = nullptr;
    std::shared_ptr<ObserverChannel> events;
    std::shared_ptr<std::atomic<bool>> stop;
    BurstSummarizer summarize; // empty: no gate provider
    std::vector<std::string> ignore;
    std::size_t threshold = 8;
    std::shared_ptr<const Confinement> confinement;
    std::vector<std::filesystem::path> roots; // the watched folders
};

// The body of the "daemon-watcher" thread; ends when the stop flag is set.
void run_watcher(WatcherInputs inputs);

} // namespace tallowin::daemon
