#pragma once
// Telling a machine image from a hosted service: a machine exports `boot`
// and `exchange` of the `machine` world, a hosted service `handle` of the
// `service` world. Streaming services (the component model's async feature)
// are refused before anything is compiled.

#include "zemlar-workload/guest_error.hpp"

#include "wasm/canon/linker.hpp"

#include <expected>
#include <span>

namespace zemlar_workload {

class WorkloadEngine;

// A hosted service linked against the `service` world, with its `handle`.
struct ServiceProbe {
    wasm::canon::InstancePre pre;
    wasm::canon::ExportIndex handle;
};

// Whether `bytes` validate only with the component model's async feature.
[[nodiscard]] bool needs_async_engine(std::span<const uint8_t> bytes);

struct ServiceHost {
    // Checks that `bytes` are a hosted service this computer runs and keeps
    // the linked form; refuses a component that is a machine as well.
    [[nodiscard]] static std::expected<void, ProbeError> load(const WorkloadEngine& engine,
                                                              std::span<const uint8_t> bytes);
};

// True for a machine, false for a hosted service, or why it is neither.
[[nodiscard]] std::expected<bool, ProbeError> classify_image(const WorkloadEngine& engine,
                                                             std::span<const uint8_t> bytes);

} // namespace zemlar_workload
