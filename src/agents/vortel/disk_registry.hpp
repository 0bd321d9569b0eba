#pragma once
// The disks of the local machines running in this process, for those who
// only look at them: the machine driver registers its disk while the machine
// runs, and the agent-run watcher lists them as read-only views that never
// keep a stopped machine's disk alive.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zemlar_workload {
class FileDisk;
}
namespace vortel_kernel {
class MachineKv;
}

namespace tallowin::vortel {

struct MachineDiskView {
    std::string name;
    // Reads fail with "machine_stopped: …" once the machine let its disk go;
    // writes always fail with "read_only: …".
    std::shared_ptr<vortel_kernel::MachineKv> disk;
};

class MachineDiskRegistry {
public:
    // Removes its machine's entries when dropped.
    class Registration {
    public:
        Registration(MachineDiskRegistry& registry, std::uintptr_t owner) : registry_(&registry), owner_(owner) {}
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&&) = delete;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        MachineDiskRegistry* registry_;
        std::uintptr_t owner_;
    };

    // The one registry of the process, which the machine drivers and the watcher share.
    [[nodiscard]] static MachineDiskRegistry& shared();

    [[nodiscard]] Registration add(std::string name, std::weak_ptr<zemlar_workload::FileDisk> disk);
    void remove(std::uintptr_t owner);
    // The machines whose disk is still alive, in the order they were added.
    [[nodiscard]] std::vector<MachineDiskView> list() const;

private:
    struct Entry {
        std::string name;
        std::uintptr_t owner = 0;
        std::weak_ptr<zemlar_workload::FileDisk> disk;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uintptr_t next_owner_ = 1;
};

} // namespace tallowin::vortel
