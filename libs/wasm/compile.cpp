#include "wasm/compile.hpp"

#include "wasm/compile_impl.hpp"

namespace wasm {

Result<CompiledFunc> compile_function(const CompileContext& ctx, uint32_t defined_index) {
    detail::Compiler c(ctx, defined_index);
    return c.run();
}

} // namespace wasm
