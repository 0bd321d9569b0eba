#pragma once
// What the session scan asks of the computer's processes: does one still
// run, when did it start, and what runs now (for its ancestors). `system_processes` reads
// them from a proc folder; tests hand it one of their own.

#include "agents/claude_status.hpp"
#include "procs/process_table.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tallowin::claude {

struct LiveProcess {
    // On the wall clock; none when it cannot be told.
    std::optional<Time> started_at;
};

struct ProcessQueries {
    // None when the process is gone or a zombie.
    std::function<std::optional<LiveProcess>(std::uint32_t pid)> live;
    // Every process running now; none when the list cannot be read.
    std::function<std::optional<procs::ProcessTable>()> snapshot;
};

[[nodiscard]] ProcessQueries system_processes(std::filesystem::path proc_root = "/proc");

} // namespace tallowin::claude
