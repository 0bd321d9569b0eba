#include "wasm/compile.hpp"

#include "wasm/compile_flow.hpp"

namespace wasm {

CompileScratch::CompileScratch() : m_scratch(std::make_unique<detail::Scratch>()) {}
CompileScratch::~CompileScratch() = default;

namespace detail {

Compiler::Compiler(const CompileContext& ctx, uint32_t defined_index, Scratch& scratch)
    : ctx_(ctx), scratch_(scratch), m_(ctx.module), body_(m_.bodies[defined_index]),
      r_(m_.bytes.data() + body_.code_begin, m_.bytes.data() + body_.code_end, body_.code_begin),
      self_(m_.imported_funcs + defined_index) {
    borrow(stack_, scratch.stack);
    borrow(offsets_, scratch.stack_offsets);
    offsets_.push_back(0);
    borrow(ctrls_, scratch.ctrls);
    borrow(locals_, scratch.locals);
    borrow(local_slot_, scratch.local_slot);
    borrow(top_level_, scratch.top_level);
    borrow(folded_, scratch.folded);
    borrow(consts_, scratch.consts);
}

Compiler::~Compiler() {
    give_back(stack_, scratch_.stack);
    give_back(offsets_, scratch_.stack_offsets);
    give_back(ctrls_, scratch_.ctrls);
    give_back(locals_, scratch_.locals);
    give_back(local_slot_, scratch_.local_slot);
    give_back(top_level_, scratch_.top_level);
    give_back(folded_, scratch_.folded);
    give_back(consts_, scratch_.consts);
}

} // namespace detail

Result<CompiledFunc> compile_function(const CompileContext& ctx, uint32_t defined_index, CompileScratch& scratch) {
    detail::Compiler c(ctx, defined_index, scratch.get());
    return c.run();
}

} // namespace wasm
