// Loops that step a second induction variable (a pointer beside a count)
// add its constant right before the count's step and test, and loops that
// fill memory store a byte there: each pair joins into one instruction,
// which saves a dispatch on every iteration.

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

// The op that stores a byte then steps as `step` does.
Op stored_step(Op step) {
    switch (step) {
    case Op::step_lt_u: return Op::store8_step_lt_u;
    case Op::step_imm_lt_u: return Op::store8_step_imm_lt_u;
    case Op::step_imm_ne: return Op::store8_step_imm_ne;
    default: return Op::count_;
    }
}

// The op that `first` and the step after it join into, if any.
Op joined(Op first, Op step) {
    if (first == Op::i32_add_imm) return joined_step(step);
    if (first == Op::store8_add) return stored_step(step);
    return Op::count_;
}

} // namespace

void join_induction_steps(CompiledFunc& f, std::vector<uint32_t>& top_level) {
    const std::vector<uint32_t>& code = f.code;
    // A step that a branch lands on must stay on its own.
    std::unordered_set<uint32_t> targets;
    std::vector<uint32_t> firsts; // where an instruction that joins the step after it starts
    uint32_t prev = UINT32_MAX;
    for (size_t pos = 0; pos < code.size();) {
        size_t w = op_width(code.data(), pos, code.size());
        if (w == 0) return;
        for_each_target(code.data(), pos, [&](size_t k) { targets.insert(code[k]); });
        if (prev != UINT32_MAX && joined(Op(code[prev]), Op(code[pos])) != Op::count_) firsts.push_back(prev);
        prev = uint32_t(pos);
        pos += w;
    }
    std::erase_if(firsts, [&](uint32_t first) {
        return targets.contains(uint32_t(first + op_width(code.data(), first, code.size())));
    });
    if (firsts.empty()) return;
    const uint32_t* base = code.data();
    size_t next = 0;
    bool drop_step = false;
    reemit(f, top_level, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
        uint32_t at = uint32_t(words - base);
        if (drop_step) {
            drop_step = false;
            return;
        }
        if (next < firsts.size() && firsts[next] == at) {
            ++next;
            const uint32_t* step = words + w;
            out.push_back(uint32_t(joined(Op(words[0]), Op(step[0]))));
            out.insert(out.end(), words + 1, words + w);
            out.insert(out.end(), step + 1, step + 6);
            drop_step = true;
            return;
        }
        out.insert(out.end(), words, words + w);
    });
}

} // namespace wasm::detail
