#pragma once
// How the guest of an app, a service or a worker is bounded at its epoch
// ticks: a count of them, and at once when its thread's stop is raised
// (wasm/wasi/deadline.hpp) because the machine it runs for was let go.

#include "wasm/store.hpp"

#include <cstdint>

namespace zemlar_workload {

// Lets the next call of `store` run `ticks` epoch ticks. On a thread with a
// stop it looks at every tick, so a raised stop ends the call at the next.
void arm_ticks(wasm::Store& store, uint64_t ticks);

} // namespace zemlar_workload
