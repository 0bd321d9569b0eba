#pragma once
// Claude Code's session status files ("sessions/<pid>.json" in its folder):
// which sessions run, under which process, in which folder, and how busy they
// are. Reading never fails; a file that cannot be used is left out and is not
// read again until its size or change time changes.

#include "platform/file_stamp.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace base::json {
class Value;
}

namespace tallowin::claude {

using Time = std::chrono::sys_time<std::chrono::milliseconds>;

struct Busy {
    friend bool operator==(const Busy&, const Busy&) = default;
};
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct OtherStatus {
    std::string text;
    friend bool operator==(const OtherStatus&, const OtherStatus&) = default;
};
using SessionStatus = std::variant<Busy, Idle, OtherStatus>;

struct ClaudeStatusRecord {
    std::string session_id;
    std::string cwd;
    std::string name;
    std::string kind;
    SessionStatus status = OtherStatus{"unknown"};
    std::int32_t pid = 0;
    std::optional<Time> status_updated_at;
    std::optional<Time> started_at;
    friend bool operator==(const ClaudeStatusRecord&, const ClaudeStatusRecord&) = default;
};

// What the last pass saw of each status file, so unchanged files are not parsed again.
struct CachedStatusFile {
    platform::FileStamp stamp;
    std::optional<ClaudeStatusRecord> record;
};
// By file name within the sessions folder.
using StatusFileCache = std::map<std::string, CachedStatusFile, std::less<>>;

// CLAUDE_CONFIG_DIR when set and not empty; else ".claude" in HOME, or in the
// home folder of the user's account.
[[nodiscard]] std::optional<std::filesystem::path> config_dir();

// One pass over "<claude folder>/sessions", in listing order.
[[nodiscard]] std::vector<ClaudeStatusRecord> read_status_records(StatusFileCache& cache,
                                                                  const std::filesystem::path& claude_dir);

// A JSON number of milliseconds since 1970 as a time, cut toward zero; none
// for anything else, or for a time far beyond any calendar.
[[nodiscard]] std::optional<Time> time_from_ms(const base::json::Value* value);

// One status file's text, given the process id its file name carries.
[[nodiscard]] std::optional<ClaudeStatusRecord> parse_status(std::string_view text, std::int32_t pid_from_name);

} // namespace tallowin::claude
