#pragma once
// The `keeper` and `vault` interfaces bound on the program-family linkers:
// each call reaches what the run was given when it started through the
// guest's store. Every failure is a refusal value; nothing traps.

#include "wasm/canon/linker.hpp"

namespace zemlar_workload {

[[nodiscard]] wasm::Result<void> bind_program_keeper(wasm::canon::Linker& linker);
[[nodiscard]] wasm::Result<void> bind_program_vault(wasm::canon::Linker& linker);

} // namespace zemlar_workload
