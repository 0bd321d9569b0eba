#pragma once
// The computer's processes, read from /proc.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::platform {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string name; // the kernel's command name (at most 15 bytes), as reported
};

// One entry per process; a process that ends during the walk is skipped.
// none when the process folder cannot be listed.
[[nodiscard]] std::optional<std::vector<ProcessInfo>> list_processes(const std::filesystem::path& proc_root = "/proc");

// The process's start in 100-nanosecond units since boot; 0 when it cannot be read.
[[nodiscard]] std::uint64_t process_creation_time(std::uint32_t pid,
                                                  const std::filesystem::path& proc_root = "/proc");

// When the system started, on the wall clock; none when it cannot be read.
// A process started at this plus its `process_creation_time`.
[[nodiscard]] std::optional<std::chrono::sys_seconds> boot_time(const std::filesystem::path& proc_root = "/proc");

// The creation time (as `process_creation_time`) of a process that exists and
// has not exited; none for one that is gone or a zombie.
[[nodiscard]] std::optional<std::uint64_t> live_process(std::uint32_t pid,
                                                        const std::filesystem::path& proc_root = "/proc");

// True when the process exists and has not exited: its stat entry is there and
// its state is not Z (a zombie has ended and only waits to be reaped).
[[nodiscard]] bool process_alive(std::uint32_t pid, const std::filesystem::path& proc_root = "/proc");

} // namespace tallowin::platform
