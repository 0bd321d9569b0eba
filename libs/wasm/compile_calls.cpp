// A function that calls itself knows its callee without looking it up: the
// call names the way back to the function's start, its frame size and its
// parameter count, so it loads nothing before entering.

#include "wasm/compile_flow.hpp"

namespace wasm::detail {

void join_self_calls(CompiledFunc& f, uint32_t self) {
    if (!f.consts.empty() || f.num_zeroed > 4) return;
    bool any = false;
    for (size_t pos = 0; pos < f.code.size(); pos += op_width(f.code.data(), pos, f.code.size())) {
        Op op = Op(f.code[pos]);
        any |= (op == Op::call_local || op == Op::call_local_fuel) && f.code[pos + 1] == self;
    }
    if (!any) return;
    std::vector<uint32_t> top_level;
    reemit(f, top_level, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
        Op op = Op(words[0]);
        if ((op != Op::call_local && op != Op::call_local_fuel) || words[1] != self) {
            out.insert(out.end(), words, words + w);
            return;
        }
        Op joined = op == Op::call_local ? Op::call_self : Op::call_self_fuel;
        out.insert(out.end(), {uint32_t(joined), words[1], words[2], uint32_t(out.size()), f.frame_size, f.num_params});
    });
}

} // namespace wasm::detail
