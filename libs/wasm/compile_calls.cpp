// A function that calls itself knows its callee without looking it up: the
// call names the way back to the function's start, its frame size and its
// parameter count, so it loads nothing before entering. And a compare that
// branches over a return becomes one op that returns unless it holds.

#include "wasm/compile_flow.hpp"

#include <utility>

namespace wasm::detail {
void join_self_calls(CompiledFunc& f, uint32_t self, Scratch& scratch) {
    if (!f.consts.empty() || f.num_zeroed > 4) return;
    const std::vector<uint32_t>& code = f.code;
    size_t n = code.size();
    auto is_self_call = [&](size_t pos) {
        return (Op(code[pos]) == Op::call_local || Op(code[pos]) == Op::call_local_fuel) && code[pos + 1] == self;
    };
    bool calls_self = false;
    for (size_t pos = 0, w; pos < n && !calls_self; pos += w) {
        if ((w = op_width(code.data(), pos, n)) == 0) return;
        calls_self = is_self_call(pos);
    }
    if (!calls_self) return;
    const auto targets = branch_targets(code);
    if (!targets) return;
    const std::vector<bool>& targeted = *targets;
    // Self calls, and the adds of a constant that compute their first
    // argument right before them, unless a branch lands between the two.
    std::vector<bool> calls(n, false), adds(n, false);
    bool any = false;
    for (size_t pos = 0, prev = n; pos < n; prev = pos, pos += op_width(code.data(), pos, n)) {
        if (!is_self_call(pos)) continue;
        calls[pos] = any = true;
        if (prev < n && Op(code[prev]) == Op::i32_add_imm && code[prev + 1] == code[pos + 2] && !targeted[pos])
            adds[prev] = true;
    }
    if (!any) return;
    std::vector<uint32_t> top_level;
    const uint32_t* add = nullptr;
    reemit(f, top_level, scratch, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
        size_t pos = size_t(words - code.data());
        if (adds[pos]) {
            add = words;
            return;
        }
        if (!calls[pos]) {
            append_words(out, words, w);
            return;
        }
        bool fuel = Op(words[0]) == Op::call_local_fuel;
        Op joined = add ? (fuel ? Op::call_self_add_imm_fuel : Op::call_self_add_imm)
                        : (fuel ? Op::call_self_fuel : Op::call_self);
        out.insert(out.end(), {uint32_t(joined), words[1], words[2], uint32_t(out.size()), f.frame_size, f.num_params});
        if (add) out.insert(out.end(), {add[2], add[3]});
        add = nullptr;
    });
}

void join_returns(CompiledFunc& f, Scratch& scratch) {
    const std::vector<uint32_t>& code = f.code;
    size_t n = code.size();
    // Each compare whose next instruction is an untargeted `ret` and whose
    // target follows that `ret`; the targets are found only when one is there.
    std::vector<uint32_t> compares;
    for (size_t pos = 0, w; pos < n; pos += w) {
        w = whole_width(code.data(), pos); // the compiler's code is whole
        const size_t ret = pos + w;
        if (ret_unless_variant(Op(code[pos])) != Op(code[pos]) && ret < n && Op(code[ret]) == Op::ret &&
            code[pos + 3] == ret + 1)
            compares.push_back(uint32_t(pos));
    }
    if (compares.empty()) return;
    const auto targets = branch_targets(code);
    if (!targets) return;
    std::vector<bool> joined(n, false);
    bool any = false;
    for (uint32_t pos : compares)
        if (!(*targets)[pos + op_width(code.data(), pos, n)]) joined[pos] = any = true;
    if (!any) return;
    std::vector<uint32_t> top_level;
    bool drop_next = false;
    reemit(f, top_level, scratch, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
        if (std::exchange(drop_next, false)) return;
        if (!joined[size_t(words - code.data())]) {
            append_words(out, words, w);
            return;
        }
        // The compare's slot and constant, then a fuelled form's charge.
        out.insert(out.end(), {uint32_t(ret_unless_variant(Op(words[0]))), words[1], words[2]});
        if (w == 5) out.push_back(words[4]);
        drop_next = true;
    });
}

} // namespace wasm::detail
