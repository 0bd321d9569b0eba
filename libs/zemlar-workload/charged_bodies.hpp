#pragma once
// The run host's bodies of the interfaces that spend from the grant: `mail`,
// `fabric`, `infer` (infer/bodies.hpp) and a hosted service's `host-info`.

#include "zemlar-workload/bindings.hpp"

#include <functional>
#include <string_view>

namespace zemlar_workload {

struct RunHost;

[[nodiscard]] bool has_charged_bodies(std::string_view iface);
struct ChargedBodies {
    BodyTable<RunHost> table;
    std::function<void(const BoundResources&)> bound; // told the resource types once they are registered
};
[[nodiscard]] ChargedBodies charged_bodies(std::string_view iface);

} // namespace zemlar_workload
