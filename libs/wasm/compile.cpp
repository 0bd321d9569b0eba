/*
 * Compiles each function body with a short-lived Compiler that borrows its buffers from a
 * longer-lived scratch, so the next function can use them again.
 */
#include "wasm/compile.hpp"

#include "wasm/compile_flow.hpp"

namespace wasm {

CompileScratch::CompileScratch() : m_scratch(std::make_unique<detail::Scratch>()) {}
CompileScratch::~CompileScratch() = default;

namespace detail {

// Constructor and destructor both walk this one list, so a buffer added here is borrowed and given
// back alike.
template <class F>
void Compiler::lent_buffers(F&& f) {
    f(stack_, scratch_.stack);
    f(ctrls_, scratch_.ctrls);
    f(locals_, scratch_.locals);
    f(local_slot_, scratch_.local_slot);
    f(top_level_, scratch_.top_level);
    f(code_, scratch_.code);
    f(code_bytes_, scratch_.code_bytes);
    f(top_emitted_, scratch_.top_emitted);
    f(folded_, scratch_.folded);
    f(consts_, scratch_.consts);
}

// `defined_index` counts only functions with bodies, while `self_` counts the imports first: with
// 3 imports, defined function 2 is function 5.
Compiler::Compiler(const CompileContext& ctx, uint32_t defined_index, Scratch& scratch)
    : ctx_(ctx), scratch_(scratch), m_(ctx.module), body_(m_.bodies[defined_index]),
      r_(m_.bytes.data() + body_.code_begin, m_.bytes.data() + body_.code_end, body_.code_begin),
      self_(m_.imported_funcs + defined_index), const_index_(scratch.const_index) {
    lent_buffers([](auto& mine, auto& home) { borrow(mine, home); });
    // Not among the lent buffers, so it is emptied here separately.
    const_index_.clear();
}

Compiler::~Compiler() {
    lent_buffers([](auto& mine, auto& home) { give_back(mine, home); });
}

} // namespace detail

Result<CompiledFunc> compile_function(const CompileContext& ctx, uint32_t defined_index, CompileScratch& scratch) {
    // The destructor gives the buffers back even when run() returns an error.
    detail::Compiler c(ctx, defined_index, scratch.get());
    return c.run();
}

} // namespace wasm
