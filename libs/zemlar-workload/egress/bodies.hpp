#pragma once
// The machine world's `egress` bodies on the run host.

#include "zemlar-workload/charged_bodies.hpp"

namespace zemlar_workload {

struct RunHost;

// The table, and the hook that learns the `connection` resource type.
[[nodiscard]] ChargedBodies egress_bodies();

} // namespace zemlar_workload
