// Loops that step a second induction variable (a pointer beside a count)
// add its constant right before the count's step and test: the two join
// into one instruction, which saves a dispatch on every iteration.

#include "wasm/compile_flow.hpp"

#include <unordered_set>

namespace wasm::detail {
namespace {

Op joined_step(Op step) {
    switch (step) {
    case Op::step_imm_ne: return Op::step2_imm_ne;
    case Op::step_imm_lt_u: return Op::step2_imm_lt_u;
    case Op::step_imm_lt_s: return Op::step2_imm_lt_s;
    default: return Op::count_;
    }
}

} // namespace

void join_induction_steps(CompiledFunc& f, std::vector<uint32_t>& top_level) {
    const std::vector<uint32_t>& code = f.code;
    // A step that a branch lands on must stay on its own.
    std::unordered_set<uint32_t> targets;
    std::vector<uint32_t> adds; // where an add that joins the step after it starts
    uint32_t prev = UINT32_MAX;
    for (size_t pos = 0; pos < code.size();) {
        size_t w = op_width(code.data(), pos, code.size());
        if (w == 0) return;
        for_each_target(code.data(), pos, [&](size_t k) { targets.insert(code[k]); });
        if (prev != UINT32_MAX && Op(code[prev]) == Op::i32_add_imm && joined_step(Op(code[pos])) != Op::count_)
            adds.push_back(prev);
        prev = uint32_t(pos);
        pos += w;
    }
    std::erase_if(adds, [&](uint32_t add) { return targets.contains(add + 4); });
    if (adds.empty()) return;
    const uint32_t* base = code.data();
    size_t next = 0;
    bool drop_step = false;
    reemit(f, top_level, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
        uint32_t at = uint32_t(words - base);
        if (drop_step) {
            drop_step = false;
            return;
        }
        if (next < adds.size() && adds[next] == at) {
            ++next;
            const uint32_t* step = words + 4;
            out.push_back(uint32_t(joined_step(Op(step[0]))));
            out.insert(out.end(), words + 1, words + 4);
            out.insert(out.end(), step + 1, step + 6);
            drop_step = true;
            return;
        }
        out.insert(out.end(), words, words + w);
    });
}

} // namespace wasm::detail
