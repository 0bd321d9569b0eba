#pragma once
// A snapshot of the computer's processes and the questions asked of it: is a
// parent link genuine, and is a program running in the foreground of a shell.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tallowin::procs {

struct ProcessEntry {
    std::string image_name; // ASCII letters lowered
    std::uint32_t parent_pid = 0;
};

// Built, asked and dropped by one thread within one operation.
class ProcessTable {
public:
    // A process's creation time (100-ns units); 0 when it cannot be read.
    using CreationTime = std::function<std::uint64_t(std::uint32_t pid)>;

    ProcessTable(std::unordered_map<std::uint32_t, ProcessEntry> entries, CreationTime creation_time);

    // Every process running now; none when the process list cannot be read.
    [[nodiscard]] static std::optional<ProcessTable> snapshot(const std::filesystem::path& proc_root = "/proc");

    [[nodiscard]] const std::unordered_map<std::uint32_t, ProcessEntry>& entries() const { return entries_; }

    // Creation time, asked of the system at most once per process and table.
    [[nodiscard]] std::uint64_t start_time(std::uint32_t pid);

    // Whether `parent` really is the parent of `child`, and not an older process
    // whose id the child's real parent left behind.
    [[nodiscard]] bool is_descendant(std::uint32_t child, std::uint32_t parent);

private:
    std::unordered_map<std::uint32_t, ProcessEntry> entries_;
    CreationTime creation_time_;
    std::unordered_map<std::uint32_t, std::uint64_t> start_times_;
};

// True when a program runs in the shell: a live child, looking through single
// children that run the shell's own program (at most 24 generations deep).
[[nodiscard]] bool foreground_child(ProcessTable& table, std::uint32_t shell_pid);

// The process's ancestors, nearest first, at most 24: the walk stops at a
// parent that is not in the table, started after its child (its id was
// reused), is the process itself, or was met before.
[[nodiscard]] std::vector<std::uint32_t> ancestors(ProcessTable& table, std::uint32_t pid);

} // namespace tallowin::procs
