#pragma once
// Module-level validation (everything outside function bodies, which
// compile.cpp checks as it compiles them).

#include "wasm/config.hpp"
#include "wasm/error.hpp"
#include "wasm/module.hpp"

#include <vector>

namespace wasm {

[[nodiscard]] Result<void> validate_module(const ModuleInfo& m, const Config& config);

// Functions that ref.func may name: those referenced outside function bodies.
[[nodiscard]] std::vector<bool> declared_functions(const ModuleInfo& m);

} // namespace wasm
