#pragma once
// The machine world's `exec` and `exec-local` bodies on the run host.

#include "zemlar-workload/bindings.hpp"

namespace zemlar_workload {

struct RunHost;

[[nodiscard]] BodyTable<RunHost> exec_local_bodies();
[[nodiscard]] BodyTable<RunHost> exec_bodies();

} // namespace zemlar_workload
