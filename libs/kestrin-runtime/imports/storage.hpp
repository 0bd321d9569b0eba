#pragma once
// The key/value imports: `kv_get`, `kv_set`, `kv_del` and `kv_keys`, answered
// from the kestrin's KvView; changes go on to the host through its bridge.

#include "kestrin-runtime/linker.hpp"

namespace kestrin_runtime {

// Puts this family's bodies into `bodies`, by import name.
void add_storage_bodies(HostBodies& bodies);

} // namespace kestrin_runtime
