#pragma once
// The `surfaces` bodies that reach out: `call` and `open` of a machine's
// guest, to its owner's apps or, for the machine itself, to obrixnet.

#include "zemlar-workload/bindings.hpp"

namespace zemlar_workload {

struct RunHost;

void add_owner_call_bodies(BodyTable<RunHost>& table);

} // namespace zemlar_workload
