#pragma once
// The books kept around a machine's export calls beside the call itself
// (`MachineInstance::arm_call` and `classify_failure`, pool.hpp): handing a
// machine's component source to its nested hosts.

#include <memory>

namespace zemlar_workload {

struct RunHost;
class ComponentSource;

// Gives each nested host of the machine that is present (programs, apps,
// services) its own handle on `source`, dropping the one it held.
void set_component_source(RunHost& run, const std::shared_ptr<ComponentSource>& source);

} // namespace zemlar_workload
