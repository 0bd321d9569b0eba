#pragma once
// Instantiation: imports checked against the module, memories and tables made
// through the limiter, segments applied in order, then the start function.

#include "wasm/store.hpp"

namespace wasm {

[[nodiscard]] Result<Instance> instantiate(Store& store, const Module& module, std::span<const Extern> imports);

// Whether `actual` can stand for import `im` of module `m`; the reason when not.
[[nodiscard]] Result<void> check_import(const ModuleInfo& m, const Import& im, const Extern& actual);

} // namespace wasm
