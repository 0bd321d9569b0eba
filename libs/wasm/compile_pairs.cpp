// Pairs that loops run on every iteration join into one instruction, which
// saves a dispatch: a second induction variable (a pointer beside a count)
// stepped right before the count's step and test, a byte stored there by
// loops that fill memory, the add and compare of a loop's exit, and a byte
// loaded and tested by loops that scan memory.

#include "wasm/compile_flow.hpp"

namespace wasm::detail {
namespace {

// The op that steps a second induction variable, then as `step` does.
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

// The step, with a constant, that an add of it and then `compare` of the
// sum with a constant are.
Op step_of(Op compare) {
    switch (compare) {
    case Op::br_i32_eq_imm: return Op::step_imm_eq;
    case Op::br_i32_ne_imm: return Op::step_imm_ne;
    case Op::br_i32_lt_u_imm: return Op::step_imm_lt_u;
    case Op::br_i32_lt_s_imm: return Op::step_imm_lt_s;
    case Op::br_i32_eq_imm_fuel: return Op::step_imm_eq_fuel;
    case Op::br_i32_ne_imm_fuel: return Op::step_imm_ne_fuel;
    case Op::br_i32_lt_u_imm_fuel: return Op::step_imm_lt_u_fuel;
    case Op::br_i32_lt_s_imm_fuel: return Op::step_imm_lt_s_fuel;
    default: return Op::count_;
    }
}

// The op that the instructions at `first` and `second` join into, if any.
Op joined(const uint32_t* first, const uint32_t* second) {
    Op a = Op(first[0]), b = Op(second[0]);
    if (a == Op::i32_add_imm && joined_step(b) != Op::count_) return joined_step(b);
    if (a == Op::store8_add) return stored_step(b);
    Op op = Op::count_;
    if (a == Op::i32_add_imm) op = step_of(b);
    if (a == Op::load8_u_add && b == Op::br_i32_and_z) op = Op::br_load8_u_and_z;
    if (a == Op::load8_u_add && b == Op::br_i32_and_nz) op = Op::br_load8_u_and_nz;
    // These test the slot the first wrote.
    return op != Op::count_ && second[1] == first[1] ? op : Op::count_;
}

} // namespace

bool joins_step(Op compare) { return step_of(compare) != Op::count_; }

bool join_loop_pairs(CompiledFunc& f, std::vector<uint32_t>& top_level, Scratch& scratch) {
    const std::vector<uint32_t>& code = f.code;
    std::vector<uint32_t> firsts; // where the first of a pair starts
    uint32_t prev = UINT32_MAX;
    for (size_t pos = 0, w; pos < code.size(); prev = uint32_t(pos), pos += w) {
        w = whole_width(code.data(), pos); // the compiler's code is whole
        if (prev != UINT32_MAX && joined(&code[prev], &code[pos]) != Op::count_) firsts.push_back(prev);
    }
    if (firsts.empty()) return false;
    // The second of a pair must not be where a branch lands; most functions
    // have no pair, so the targets are found only for those that do.
    const auto targets = branch_targets(code);
    if (!targets) return false;
    std::erase_if(firsts, [&](uint32_t p) { return (*targets)[p + op_width(code.data(), p, code.size())]; });
    if (firsts.empty()) return false;
    const uint32_t* base = code.data();
    size_t next = 0;
    bool drop_second = false;
    reemit(f, top_level, scratch, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
        uint32_t at = uint32_t(words - base);
        if (drop_second) {
            drop_second = false;
            return;
        }
        while (next < firsts.size() && firsts[next] < at) ++next;
        if (next < firsts.size() && firsts[next] == at) {
            ++next;
            const uint32_t* second = words + w;
            Op op = joined(words, second);
            out.push_back(uint32_t(op));
            out.insert(out.end(), words + 1, words + w);
            if (joined_step(Op(second[0])) != Op::count_ || stored_step(Op(second[0])) != Op::count_) {
                out.insert(out.end(), second + 1, second + 6);
            } else {
                // A test names the slot that the first instruction writes:
                // only its constant, its target and any charge remain.
                out.insert(out.end(), second + 2, second + op_width(second, 0, code.size() - size_t(second - base)));
            }
            drop_second = true;
            return;
        }
        append_words(out, words, w);
    });
    return true;
}

} // namespace wasm::detail
