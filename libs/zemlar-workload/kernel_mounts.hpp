#pragma once
// What the machine kernel adds to every file system a machine's runs open:
// the facts files under /etc, read from the machine's grant at each access,
// and the network mount under /net, carried by the machine's fabric when it
// is on one. Beside them, the kernel's rules for the note a trapped machine
// leaves for its next boot.

#include "zemlar-workload/grant.hpp"

#include "vortel-kernel/ice/rungs.hpp"

#include <functional>
#include <memory>

namespace vortel_kernel {
class FactsFiles;
class NetMount;
} // namespace vortel_kernel

namespace zemlar_workload {

class FabricBackEnd;
class BootNoteRules;

// The machine network's names as the kernel shows them.
[[nodiscard]] vortel_kernel::NetworkNames kernel_network_names();

struct KernelMounts {
    std::shared_ptr<vortel_kernel::FactsFiles> facts;
    // A fresh mount for each file system opened: its numbers live as long as that one.
    std::function<std::shared_ptr<vortel_kernel::NetMount>()> net;
};

// `grant` answers the machine's grant of the moment; a `fabric` that is not
// real leaves /net with no way onto the network.
[[nodiscard]] KernelMounts kernel_mounts(std::function<std::shared_ptr<const Grant>()> grant,
                                         std::shared_ptr<FabricBackEnd> fabric);

[[nodiscard]] std::shared_ptr<const BootNoteRules> kernel_boot_notes();

} // namespace zemlar_workload
