#pragma once
// The run host's bodies of the interfaces that spend from the grant: `mail`,
// `fabric`, `infer` (infer/bodies.hpp) and a hosted service's `host-info`.

#include "zemlar-workload/bindings.hpp"

#include <functional>
#include <string_view>

namespace zemlar_workload {

struct RunHost;
struct HttpRequest;
struct HttpResponse;

[[nodiscard]] bool has_charged_bodies(std::string_view iface);
struct ChargedBodies {
    BodyTable<RunHost> table;
    std::function<void(const BoundResources&)> bound; // told the resource types once they are registered
};
[[nodiscard]] ChargedBodies charged_bodies(std::string_view iface);

// The records `http.request` and `http.response`, as the fabric bodies read and answer them.
[[nodiscard]] HttpRequest http_request_of(const Val& v);
[[nodiscard]] Val http_response_val(HttpResponse r);

} // namespace zemlar_workload
