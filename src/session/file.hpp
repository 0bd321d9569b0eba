#pragma once
// session.json on disk: where it is, writing it whole, reading it at start-up
// and reading only the window geometry before the window opens. Every message
// goes to the log target "tallowin::session".

#include "session/records.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tallowin::session {

inline constexpr const char* kLog = "tallowin::session";

// `<config>/session.json`, creating the folder (0700); none without a
// configuration folder or when it cannot be created (logged).
[[nodiscard]] std::optional<std::filesystem::path> path(const std::optional<std::filesystem::path>& config_dir);

// Writes the state atomically through a temporary of its own (a new file is
// 0600; a replaced one keeps its mode). False when it could not be written
// (logged); true too without a configuration folder, where nothing is kept.
bool write(const std::optional<std::filesystem::path>& config_dir, const SessionState& state);

// What start-up found in session.json.
struct StartupRead {
    std::optional<SessionState> state;
    // The file could not be used (read or parsed): the scrollback files of its
    // tabs are spared this run, since nobody knows their keys.
    bool unusable = false;
    // Set when an unusable file could not even be moved aside: why no save
    // may replace it during this run.
    std::optional<std::string> keep_reason;
};

// What start-up reads. A missing file is silent. A file that cannot be read
// (too large, no permission, a symlink loop) or parsed is logged and moved
// aside to `session.json.unreadable-<time stamp>`, so the next save does not
// destroy it; when it cannot be moved, the log says so and `keep_reason` is set.
[[nodiscard]] StartupRead read_at_startup(const std::optional<std::filesystem::path>& config_dir);

// The saved window geometry, checked; never creates folders, never logs.
[[nodiscard]] std::optional<WindowSnapshot> load_window(const std::optional<std::filesystem::path>& config_dir);

// The local time in RFC 3339 form with the local offset ("+02:00") and 0, 3, 6
// or 9 fractional digits, the fewest that hold the time exactly.
[[nodiscard]] std::string rfc3339_local(std::chrono::system_clock::time_point when);

// A saved time in its own offset, read from the RFC 3339 text: the fields the
// "earlier" line shows. None for a text that is not such a time.
struct SavedTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
[[nodiscard]] std::optional<SavedTime> parse_saved_at(std::string_view text);

}  // namespace tallowin::session
