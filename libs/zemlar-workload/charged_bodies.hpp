#pragma once
// The run host's bodies of the interfaces that spend from the grant: `mail`,
// `fabric`, `infer` (infer/bodies.hpp) and a hosted service's `host-info`.

#include "zemlar-workload/bindings.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// The same records the other way: a request handed to a guest, a response it answered.
[[nodiscard]] Val http_request_val(HttpRequest r);
[[nodiscard]] HttpResponse http_response_of(const Val& v);
// A list<tuple<string, string>> of `pairs`.
[[nodiscard]] Val string_pairs_val(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace zemlar_workload
