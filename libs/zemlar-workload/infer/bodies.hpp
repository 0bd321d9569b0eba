#pragma once
// The host bodies of `obrix:net/infer` on the run host, for every world that
// imports it: each lifts its arguments, waits for its answer (the guest
// stands still meanwhile) and lowers the result; a session handle's
// representation is the session's id.

#include "zemlar-workload/charged_bodies.hpp"

namespace zemlar_workload::infer {

[[nodiscard]] ChargedBodies bodies();

} // namespace zemlar_workload::infer
