#pragma once
// The machine world's `egress` bodies on the run host.

#include "zemlar-workload/bindings.hpp"

namespace zemlar_workload {

struct RunHost;

[[nodiscard]] BodyTable<RunHost> egress_bodies();

} // namespace zemlar_workload
