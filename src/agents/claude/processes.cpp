#include "agents/claude/processes.hpp"

#include "platform/process_list.hpp"

namespace tallowin::claude {

ProcessQueries system_processes(std::filesystem::path proc_root) {
    ProcessQueries q;
    // The boot time does not change while the system runs: read once.
    q.live = [proc_root, boot = platform::boot_time(proc_root)](std::uint32_t pid) -> std::optional<LiveProcess> {
        const auto since_boot = platform::live_process(pid, proc_root); // 100-ns units
        if (!since_boot) return std::nullopt;
        LiveProcess found;
        if (boot && *since_boot > 0)
            found.started_at = Time(*boot) + std::chrono::milliseconds(static_cast<std::int64_t>(*since_boot / 10'000));
        return found;
    };
    q.snapshot = [proc_root] { return procs::ProcessTable::snapshot(proc_root); };
    return q;
}

} // namespace tallowin::claude
