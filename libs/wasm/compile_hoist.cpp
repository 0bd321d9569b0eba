// A loop whose head starts by computing a value from slots the loop never
// writes, into a slot no other op of the loop writes, gets the same value
// there on every turn: its branches back land past that op instead, which
// then runs once on the way in. Nothing moves, so trap positions and
// charges stay where they were.

#include "wasm/compile_flow.hpp"

#include <algorithm>
#include <array>

namespace wasm {
namespace detail {
namespace {

// Ops that compute their first slot from the others' values alone, and never trap.
bool computes_only(Op op) {
    return is_int_alu(op) || op == Op::i32_add_shl || op == Op::copy || op == Op::i64_extend_i32_u ||
           op == Op::i64_extend_i32_s || op == Op::i32_wrap_i64;
}

// writes_unnamed_slots per op, read off once: the loop scan asks of every op.
constexpr auto kWritesUnnamed = [] {
    std::array<bool, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = writes_unnamed_slots(Op(i));
    return t;
}();
bool writes_unnamed(Op op) { return kWritesUnnamed[size_t(op)]; }

} // namespace
} // namespace detail

bool same_each_turn(const std::vector<uint32_t>& code, size_t head, size_t end) {
    using detail::kSlotAccesses, detail::SlotAccesses;
    const Op op = Op(code[head]);
    if (!detail::computes_only(op)) return false;
    const SlotAccesses& acc = kSlotAccesses[size_t(op)];
    if (acc.nreads > 2) return false;
    const uint32_t dst = code[head + acc.writes[0].first];
    std::array<uint32_t, 3> kept{dst, dst, dst};
    for (uint8_t i = 0; i < acc.nreads; ++i) {
        kept[i + 1] = code[head + acc.reads[i].first];
        if (kept[i + 1] == dst) return false;
    }
    const auto names = [&](uint32_t s) { return s == kept[0] || s == kept[1] || s == kept[2]; };
    // The code is whole, the compiler's or checked when loaded.
    for (size_t at = head + whole_width(code.data(), head); at < end; at += whole_width(code.data(), at)) {
        if (detail::writes_unnamed(Op(code[at]))) return false;
        const SlotAccesses& writes = kSlotAccesses[code[at]];
        for (uint8_t i = 0; i < writes.nwrites; ++i) {
            const uint32_t w = code[at + writes.writes[i].first];
            if (names(w) || (writes.writes[i].second && names(w + 1))) return false;
        }
    }
    return true;
}

namespace detail {

void hoist_loop_heads(CompiledFunc& f, Scratch& scratch, std::optional<BranchWords> branches) {
    std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    // Every target word with its op's position unless `branches` lists them,
    // and each loop as (head, the end of its last op).
    std::vector<std::pair<uint32_t, uint32_t>>& edges = scratch.hoist_edges;
    std::vector<std::pair<uint32_t, uint32_t>>& loops = scratch.hoist_loops;
    edges.clear();
    loops.clear();
    // The loops whose head may go first; every branch once one does.
    auto note = [&](size_t k, size_t pos) {
        if (code[k] <= pos && computes_only(Op(code[code[k]])))
            loops.emplace_back(code[k], uint32_t(pos + whole_width(code.data(), pos)));
    };
    if (branches) {
        for (const auto& [k, pos] : *branches) note(k, pos);
    } else {
        for (size_t pos = 0; pos < n; pos += whole_width(code.data(), pos)) // the compiler's code is whole
            for_each_target(code.data(), pos, [&](size_t k) { note(k, pos); });
    }
    if (loops.empty()) return;
    std::ranges::sort(loops);
    for (size_t i = 0; i < loops.size(); ++i) {
        uint32_t head = loops[i].first;
        if (i + 1 < loops.size() && loops[i + 1].first == head) continue; // the last has the widest end
        const uint32_t end = loops[i].second;
        if (!same_each_turn(code, head, end)) continue;
        if (!branches) {
            for (size_t pos = 0; pos < n; pos += whole_width(code.data(), pos))
                for_each_target(code.data(), pos, [&](size_t k) { edges.emplace_back(uint32_t(k), uint32_t(pos)); });
            branches = edges;
        }
        // Only the head takes branches from outside.
        const bool entered = std::ranges::any_of(*branches, [&](const auto& e) {
            const uint32_t t = code[e.first];
            return t > head && t < end && (e.second < head || e.second >= end);
        });
        if (entered) continue;
        do {
            const uint32_t next = head + uint32_t(op_width(code.data(), head, n));
            for (const auto& [k, from] : *branches)
                if (code[k] == head && from >= head && from < end) code[k] = next;
            head = next;
        } while (head < end && same_each_turn(code, head, end));
    }
}

} // namespace detail
} // namespace wasm
