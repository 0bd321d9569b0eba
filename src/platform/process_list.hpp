#pragma once
// The computer's processes, read from /proc.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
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

// Asks `live_process` about processes asked about before through a handle
// of their own: one look at the handle instead of reading the process's
// record, and a number the system gave to a new process is never taken for
// the one followed. A process not asked about for a minute is let go. Under
// any other root than /proc it only asks `live_process`.
class ProcessFollower {
public:
    explicit ProcessFollower(std::filesystem::path proc_root = "/proc");
    ~ProcessFollower();
    ProcessFollower(const ProcessFollower&) = delete;
    ProcessFollower& operator=(const ProcessFollower&) = delete;

    [[nodiscard]] std::optional<std::uint64_t> live(std::uint32_t pid);
    [[nodiscard]] std::size_t followed() const { return followed_.size(); }

private:
    struct Followed {
        int handle = -1;
        std::uint64_t created = 0;
        std::chrono::steady_clock::time_point asked;
    };
    void let_go_of_unasked(std::chrono::steady_clock::time_point now);

    std::filesystem::path proc_root_;
    bool handles_ = false;
    std::unordered_map<std::uint32_t, Followed> followed_;
    std::chrono::steady_clock::time_point swept_;
};

} // namespace tallowin::platform
