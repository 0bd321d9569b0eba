#pragma once
// What the machine network gives a local machine's boot: the grant that
// lists its sites with their pinned addresses, and the carrier its web
// requests go through. Not started: nothing is attached and the machine
// keeps the open grant, which reaches no site.

#include "machines/net/local_egress.hpp"

#include <atomic>
#include <memory>

namespace zemlar_workload {
struct BootContext;
class HostRecord;
} // namespace zemlar_workload

namespace tallowin::machines {

struct MachineNetHandle {
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const zemlar_workload::Grant> grant;
    std::shared_ptr<zemlar_workload::HostRecord> meter;
    std::shared_ptr<LocalEgress> egress;

    MachineNetHandle() = default;
    MachineNetHandle(MachineNetHandle&&) noexcept = default;
    MachineNetHandle& operator=(MachineNetHandle&& other) noexcept;
    ~MachineNetHandle();

    [[nodiscard]] bool started() const { return running && running->load(); }
    // Puts the grant and the carrier into a boot's context; a handle not
    // started leaves the context as it is.
    void attach(zemlar_workload::BootContext& context) const;
};

} // namespace tallowin::machines
