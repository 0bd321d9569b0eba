#pragma once
// The run host's bodies of the interfaces that spend from the grant or read
// it: `mail`, `fabric`, `grant` and a hosted service's `host-info`.

#include "zemlar-workload/bindings.hpp"

#include <string_view>

namespace zemlar_workload {

struct RunHost;

[[nodiscard]] bool has_charged_bodies(std::string_view iface);
[[nodiscard]] BodyTable<RunHost> charged_bodies(std::string_view iface);

} // namespace zemlar_workload
