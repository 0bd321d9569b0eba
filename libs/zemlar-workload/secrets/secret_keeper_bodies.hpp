#pragma once
// The `secret-keeper` store calls of the machine world: list, set, delete,
// programs, forget and store. The consent calls are the keeper's.

#include "zemlar-workload/bindings.hpp"

namespace zemlar_workload {

struct RunHost;

// Adds the six store calls to the machine world's `secret-keeper` table.
void add_secret_store_bodies(BodyTable<RunHost>& table);

} // namespace zemlar_workload
