#include "agents/claude/processes.hpp"

#include "platform/process_list.hpp"

#include <memory>
#include <mutex>

namespace tallowin::claude {
namespace {

// Copies of the queries may be used from more than one thread.
class Followed {
public:
    explicit Followed(const std::filesystem::path& proc_root) : follower_(proc_root) {}
    std::optional<std::uint64_t> live(std::uint32_t pid) {
        const std::lock_guard hold(lock_);
        return follower_.live(pid);
    }

private:
    std::mutex lock_;
    platform::ProcessFollower follower_;
};

} // namespace

ProcessQueries system_processes(std::filesystem::path proc_root) {
    ProcessQueries q;
    // The boot time does not change while the system runs: read once.
    // Every pass asks about the same sessions' processes: each is followed by a handle of its own.
    auto follower = std::make_shared<Followed>(proc_root);
    q.live = [follower, boot = platform::boot_time(proc_root)](std::uint32_t pid) -> std::optional<LiveProcess> {
        const auto since_boot = follower->live(pid); // 100-ns units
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
