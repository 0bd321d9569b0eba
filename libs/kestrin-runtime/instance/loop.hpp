#pragma once
// The body of a kestrin's thread: the loop that owns its live instance and
// decides when the guest is built, called, rebuilt after a crash, swapped for
// a new build, and when it waits for a running slot.

#include "kestrin-runtime/instance/instance.hpp"

#include <memory>

namespace kestrin_runtime {

// Runs until the kestrin is stopped or its tile has gone.
void thread_main(InstanceConfig config, const std::shared_ptr<InstanceLink>& link);

} // namespace kestrin_runtime
