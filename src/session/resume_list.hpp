#pragma once
// Which coding-agent session runs in which terminal tab, so session.json can
// carry it across a restart. A session belongs to a tab when its process
// descends from the tab's shell; an entry that came back from session.json
// stays, not yet seen, while its tab still shows the command it was restored
// with.

#include "agents/claude_status.hpp"
#include "procs/process_table.hpp"
#include "session/records.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace tallowin::session {

struct ResumeEntry {
    ResumeSnapshot snapshot;
    // The tab's last command as it was restored; none for an entry found running.
    std::optional<std::string> restored_command;
    bool seen = false;
    friend bool operator==(const ResumeEntry&, const ResumeEntry&) = default;
};

// Tab id → the session it holds.
using ResumeMap = std::map<std::uint64_t, ResumeEntry>;

// What the refresh needs of one tab.
struct ResumeTab {
    std::uint64_t id = 0;
    // Backed by a terminal session and not retired.
    bool eligible = false;
    std::optional<std::uint32_t> shell_pid;
    std::optional<std::string> last_command;
};

// Where a scan looks; the defaults are the real ones.
struct ResumeScanSource {
    std::function<std::optional<std::filesystem::path>()> claude_dir = [] { return claude::config_dir(); };
    std::function<std::vector<claude::ClaudeStatusRecord>(const std::filesystem::path&)> records =
        [](const std::filesystem::path& dir) {
            claude::StatusFileCache fresh;
            return claude::read_status_records(fresh, dir);
        };
    std::function<bool(std::uint32_t pid)> alive;
    std::function<std::optional<procs::ProcessTable>()> process_table;

    // The real folder, status files, liveness check and process table.
    [[nodiscard]] static ResumeScanSource system();
};

// Rebuilds `entries` from a scan of the running sessions and the carry-over
// rule; logs each change. True when the list changed (the caller raises the
// generation that makes the session file be written again).
bool refresh_resume(ResumeMap& entries, std::span<const ResumeTab> tabs, const ResumeScanSource& source);

// The two halves of refresh_resume. The scan (the process table and the
// agents' status files) is the slow part and may run on any thread; the
// merge takes its result with the tabs as they are then (a tab closed since
// the scan is dropped).
using ResumeScan = std::map<std::uint64_t, ResumeSnapshot>;
[[nodiscard]] ResumeScan scan_resume(std::span<const ResumeTab> tabs, const ResumeScanSource& source);
bool merge_resume(ResumeMap& entries, std::span<const ResumeTab> tabs, ResumeScan found);

} // namespace tallowin::session
