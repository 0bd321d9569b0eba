#pragma once
// Validates one function body and compiles it to internal code in the same pass.

#include "wasm/code.hpp"
#include "wasm/config.hpp"
#include "wasm/error.hpp"
#include "wasm/module.hpp"

#include <memory>
#include <vector>

namespace wasm {

namespace detail {
struct Scratch;
}

// The buffers the compiler's passes use, kept from one function of a module
// to the next: most functions are small, and allocating every buffer afresh
// for each costs more than some of the passes.
class CompileScratch {
public:
    CompileScratch();
    ~CompileScratch();
    CompileScratch(const CompileScratch&) = delete;
    CompileScratch& operator=(const CompileScratch&) = delete;
    [[nodiscard]] detail::Scratch& get() { return *m_scratch; }

private:
    std::unique_ptr<detail::Scratch> m_scratch;
};

struct CompileContext {
    const ModuleInfo& module;
    const Config& config;
    const std::vector<bool>& declared_funcs; // functions ref.func may name
    // Machine code will run the functions: the passes only the interpreter
    // gains from are left out.
    bool machine_code = false;
};

// The function's code with its branch targets as distances from their ops.
[[nodiscard]] Result<CompiledFunc> compile_function(const CompileContext& ctx, uint32_t defined_index,
                                                    CompileScratch& scratch);

} // namespace wasm
