#pragma once
// What the machine network gives a local machine's boot: the grant that
// lists its sites with their pinned addresses, and the carrier its web
// requests go through; and, while it lives, the task that looks the sites up
// again and hands the running machine each new grant. Not started: nothing
// is attached and the machine keeps the open grant, which reaches no site.

#include "machines/net/local_egress.hpp"

#include <atomic>
#include <memory>

namespace zemlar_workload {
struct BootContext;
class HeldMachine;
class HostRecord;
} // namespace zemlar_workload

namespace tallowin::machines {

class SiteWatch;

struct MachineNetHandle {
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<LocalEgress> egress;
    // Dropped with the handle: its next wake then finds nothing, and a pass
    // of lookups still running applies nothing.
    std::shared_ptr<SiteWatch> watch;

    MachineNetHandle() = default;
    MachineNetHandle(MachineNetHandle&&) noexcept = default;
    MachineNetHandle& operator=(MachineNetHandle&& other) noexcept;
    ~MachineNetHandle();

    [[nodiscard]] bool started() const { return running && running->load(); }
    // The latest grant; none when not started.
    [[nodiscard]] std::shared_ptr<const zemlar_workload::Grant> grant() const;
    // Puts the latest grant and the carrier into a boot's context; a handle
    // not started leaves the context as it is.
    void attach(zemlar_workload::BootContext& context) const;
    // The booted machine the new grants go to, after every boot.
    void follow(std::weak_ptr<zemlar_workload::HeldMachine> machine) const;
};

} // namespace tallowin::machines
