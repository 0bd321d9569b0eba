#include "agents/claude/processes.hpp"

#include "platform/process_list.hpp"

namespace tallowin::claude {

ProcessQueries system_processes(std::filesystem::path proc_root) {
    ProcessQueries q;
    q.alive = [proc_root](std::uint32_t pid) { return platform::process_alive(pid, proc_root); };
    q.started_at = [proc_root](std::uint32_t pid) { return platform::process_started_at(pid, proc_root); };
    q.snapshot = [proc_root] { return procs::ProcessTable::snapshot(proc_root); };
    return q;
}

} // namespace tallowin::claude
