#pragma once
// The books kept around a machine's export calls beside the call itself
// (`MachineInstance::arm_call` and `classify_failure`, pool.hpp): what a
// machine that nothing placed boots with, and handing a machine's component
// source to its nested hosts.

#include "zemlar-workload/pool.hpp"

#include <memory>
#include <string>

namespace zemlar_workload {

struct RunHost;
class ComponentSource;

// What the pool boots a machine with beside the image and its disk.
struct BootOptions {
    BootContext context;
    ConsoleSize console;

    // A machine booted with no placement: mail and fabric back ends that
    // refuse every call, the open grant with a fresh meter, no internet, 80 × 24.
    [[nodiscard]] static BootOptions standalone();
};

// Gives each nested host of the machine that is present (programs, apps,
// services) its own handle on `source`, dropping the one it held.
void set_component_source(RunHost& run, const std::shared_ptr<ComponentSource>& source);

} // namespace zemlar_workload
