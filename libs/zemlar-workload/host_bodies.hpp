#pragma once
// The host bodies of the job worlds' simplest interfaces, bound on a linker
// from the package text: logging, the clocks, usage, key-value storage,
// mail, fabric, the grant, the trace host and a hosted service's host
// information.

#include "wasm/canon/linker.hpp"

#include <string_view>

namespace zemlar_workload {

// Whether `iface` has bodies on the run host.
[[nodiscard]] bool has_run_host_bodies(std::string_view iface);

// Binds `iface`'s bodies on the run host; the caller checks has_run_host_bodies first.
[[nodiscard]] wasm::Result<void> bind_run_host_bodies(wasm::canon::Linker& linker, std::string_view iface);

} // namespace zemlar_workload
