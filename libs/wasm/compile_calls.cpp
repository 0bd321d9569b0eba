// A function that calls itself knows its callee without looking it up: the
// call names the way back to the function's start, its frame size and its
// parameter count, so it loads nothing before entering. And a compare that
// branches over a return becomes one op that returns unless it holds.

#include "wasm/compile_flow.hpp"

#include <utility>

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

void join_returns(CompiledFunc& f) {
    const std::vector<uint32_t>& code = f.code;
    size_t n = code.size();
    std::vector<bool> targeted(n + 1, false);
    for (size_t pos = 0; pos < n; pos += op_width(code.data(), pos, n))
        for_each_target(code.data(), pos, [&](size_t k) { targeted[code[k]] = true; });
    // Each compare whose next instruction is an untargeted `ret` and whose
    // target follows that `ret`.
    std::vector<bool> joined(n, false);
    bool any = false;
    for (size_t pos = 0; pos < n;) {
        size_t w = op_width(code.data(), pos, n);
        size_t ret = pos + w;
        if (ret_unless_variant(Op(code[pos])) != Op(code[pos]) && ret < n && Op(code[ret]) == Op::ret &&
            code[pos + 3] == ret + 1 && !targeted[ret])
            joined[pos] = any = true;
        pos = ret;
    }
    if (!any) return;
    std::vector<uint32_t> top_level;
    bool drop_next = false;
    reemit(f, top_level, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
        if (std::exchange(drop_next, false)) return;
        if (!joined[size_t(words - code.data())]) {
            out.insert(out.end(), words, words + w);
            return;
        }
        // The compare's slot and constant, then a fuelled form's charge.
        out.insert(out.end(), {uint32_t(ret_unless_variant(Op(words[0]))), words[1], words[2]});
        if (w == 5) out.push_back(words[4]);
        drop_next = true;
    });
}

} // namespace wasm::detail
