#pragma once
// Validates one function body and compiles it to internal code in the same pass.

#include "wasm/code.hpp"
#include "wasm/config.hpp"
#include "wasm/error.hpp"
#include "wasm/module.hpp"

#include <vector>

namespace wasm {

struct CompileContext {
    const ModuleInfo& module;
    const Config& config;
    const std::vector<bool>& declared_funcs; // functions ref.func may name
};

[[nodiscard]] Result<CompiledFunc> compile_function(const CompileContext& ctx, uint32_t defined_index);

} // namespace wasm
