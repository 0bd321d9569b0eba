#pragma once
// The `surfaces` bodies that reach out: `call` and `open` of a machine's
// guest, to its owner's apps or, for the machine itself, to obrixnet.

#include "zemlar-workload/charged_bodies.hpp"

namespace zemlar_workload {

void add_owner_call_bodies(ChargedBodies& bodies);

} // namespace zemlar_workload
