// A loop whose head starts by computing a value from slots the loop never
// writes, into a slot no other op of the loop writes, gets the same value
// there on every turn: its branches back land past that op instead, which
// then runs once on the way in. Nothing moves, so trap positions and
// charges stay where they were.

#include "wasm/compile_flow.hpp"

#include <algorithm>

namespace wasm::detail {
namespace {

// Ops that compute their first slot from the others' values alone, and never trap.
bool computes_only(Op op) {
    switch (op) {
#define WASM_HOIST_ALU(P)                                                                                \
    case Op::P##_add: case Op::P##_add_imm: case Op::P##_sub: case Op::P##_and: case Op::P##_and_imm:    \
    case Op::P##_or: case Op::P##_or_imm: case Op::P##_xor: case Op::P##_xor_imm: case Op::P##_mul:     \
    case Op::P##_mul_imm: case Op::P##_shl: case Op::P##_shl_imm: case Op::P##_shr_s:                  \
    case Op::P##_shr_s_imm: case Op::P##_shr_u: case Op::P##_shr_u_imm: case Op::P##_rotl:             \
    case Op::P##_rotl_imm: case Op::P##_rotr:
        WASM_HOIST_ALU(i32)
        WASM_HOIST_ALU(i64)
#undef WASM_HOIST_ALU
    case Op::i32_add_shl:
    case Op::copy:
    case Op::i64_extend_i32_u:
    case Op::i64_extend_i32_s:
    case Op::i32_wrap_i64:
        return true;
    default: return false;
    }
}

// Whether the op writes slots other than those its layout names.
bool writes_unnamed(Op op) {
    return op == Op::simd || kOpInfo[size_t(op)].layout.find('c') != std::string_view::npos;
}

// Whether an op of the loop from `head` to `end` may write slot `s`.
bool loop_writes(const std::vector<uint32_t>& code, size_t head, size_t end, uint32_t s) {
    for (size_t at = head; at < end; at += op_width(code.data(), at, code.size())) {
        if (writes_unnamed(Op(code[at]))) return true;
        const SlotAccesses& acc = kSlotAccesses[code[at]];
        for (uint8_t i = 0; i < acc.nwrites; ++i) {
            const uint32_t w = code[at + acc.writes[i].first];
            if (w == s || (acc.writes[i].second && w + 1 == s)) return true;
        }
    }
    return false;
}

// Whether the head op at `head` computes the same value on every turn of the
// loop that ends at `end`.
bool invariant_head(const std::vector<uint32_t>& code, size_t head, size_t end) {
    const Op op = Op(code[head]);
    if (!computes_only(op)) return false;
    const SlotAccesses& acc = kSlotAccesses[size_t(op)];
    const uint32_t dst = code[head + acc.writes[0].first];
    const size_t next = head + op_width(code.data(), head, code.size());
    for (uint8_t i = 0; i < acc.nreads; ++i) {
        const uint32_t r = code[head + acc.reads[i].first];
        if (r == dst || loop_writes(code, head, end, r)) return false;
    }
    return !loop_writes(code, next, end, dst);
}

} // namespace

void hoist_loop_heads(CompiledFunc& f, Scratch& scratch) {
    std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    // Every target word with its op's position, and each loop as (head, the end of its last op).
    std::vector<std::pair<uint32_t, uint32_t>>& edges = scratch.hoist_edges;
    std::vector<std::pair<uint32_t, uint32_t>>& loops = scratch.hoist_loops;
    edges.clear();
    loops.clear();
    for (size_t pos = 0; pos < n;) {
        const size_t w = op_width(code.data(), pos, n);
        if (w == 0) return;
        for_each_target(code.data(), pos, [&](size_t k) {
            edges.emplace_back(uint32_t(k), uint32_t(pos));
            if (code[k] <= pos) loops.emplace_back(code[k], uint32_t(pos + w));
        });
        pos += w;
    }
    if (loops.empty()) return;
    std::ranges::sort(loops);
    for (size_t i = 0; i < loops.size(); ++i) {
        uint32_t head = loops[i].first;
        if (i + 1 < loops.size() && loops[i + 1].first == head) continue; // the last has the widest end
        const uint32_t end = loops[i].second;
        // Only the head takes branches from outside.
        const bool entered = std::ranges::any_of(edges, [&](const auto& e) {
            const uint32_t t = code[e.first];
            return t > head && t < end && (e.second < head || e.second >= end);
        });
        if (entered) continue;
        while (head < end && invariant_head(code, head, end)) {
            const uint32_t next = head + uint32_t(op_width(code.data(), head, n));
            for (const auto& [k, from] : edges)
                if (code[k] == head && from >= head && from < end) code[k] = next;
            head = next;
        }
    }
}

} // namespace wasm::detail
