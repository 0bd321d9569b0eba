#include "wasm/jit/pins.hpp"

#include "wasm/code.hpp"
#include "wasm/jit/float_pins.hpp"
#include "wasm/jit/runtime.hpp"
#include "wasm/module.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace wasm::jit {

namespace {

// A use inside a loop counts as this many outside it, per level.
constexpr uint64_t kLoopWeight = 8;
constexpr uint32_t kMaxLoopDepth = 6;
// Keeping a slot costs its save, load and restore on every call.
constexpr uint64_t kPinCost = 3;

// The loops, as the positions their heads start at and those just past
// their back edges, each list sorted: a backward branch closes a loop from
// its target. Most functions have few, so they are listed rather than
// marked at every position.
struct Loops {
    std::vector<uint32_t> starts, ends;
};
Loops find_loops(const std::vector<uint32_t>& code) {
    const size_t n = code.size();
    Loops loops;
    for (size_t pos = 1; pos < n;) {
        const size_t w = op_width(code.data(), pos, n);
        if (w == 0) break;
        if (op_branches(Op(code[pos])))
            for_each_target(code.data(), pos, [&](size_t k) {
                const int64_t t = branch_target(code.data(), pos, k);
                if (t < 1 || size_t(t) > pos) return;
                loops.starts.push_back(uint32_t(t));
                loops.ends.push_back(uint32_t(pos + 1));
            });
        pos += w;
    }
    std::ranges::sort(loops.starts);
    std::ranges::sort(loops.ends);
    return loops;
}

// The operands choose_pins looks at, read off each op's layout once: slots
// ('r', 'w', 'R', 'W'), the callee's function or type ('f', 'y') and the
// base of the values passed to it ('c'), in layout order. A table comes
// last in a layout, so every word counted here is at a fixed place.
struct PinOperands {
    uint8_t n = 0;
    std::array<std::pair<uint8_t, char>, 12> at{};
};
constexpr auto kPinOperands = [] {
    std::array<PinOperands, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        uint8_t k = 1;
        for (char c : kOpInfo[i].layout) {
            if (std::string_view("rwRWfyc").find(c) != std::string_view::npos) t[i].at[t[i].n++] = {k, c};
            k += c == 'L' ? 2 : 1;
        }
    }
    return t;
}();

// A use at each loop depth weighs kLoopWeight to the power of the depth, up to kMaxLoopDepth.
constexpr auto kDepthWeight = [] {
    std::array<uint64_t, kMaxLoopDepth + 1> w{};
    w[0] = 1;
    for (size_t d = 1; d < w.size(); ++d) w[d] = w[d - 1] * kLoopWeight;
    return w;
}();

// Ops that read the run's state, which a function pinning r14 loads first;
// a call puts it back in r14 for the callee, and takes the slot back after.
// A call does the same with rbx, the top call record, which C++ helpers
// read too.
uint64_t state_reads(Op op) {
    switch (op) {
    case Op::global_get:
    case Op::global_set:
    case Op::global_get128:
    case Op::global_set128:
    case Op::memory_size:
    case Op::epoch: return 1;
    case Op::call:
    case Op::call_fuel:
    case Op::call_local:
    case Op::call_local_fuel:
    case Op::call_self:
    case Op::call_self_fuel:
    case Op::call_self_add_imm:
    case Op::call_self_add_imm_fuel: return 3;
    default: return 0;
    }
}

} // namespace

Pins choose_pins(const ModuleInfo& m, uint32_t def, const CompiledFunc& f, bool rbp_free, bool state_free) {
    Pins out;
    out.result_slots = slot_count(m.func_type(m.imported_funcs + def).results);
    const std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    // The nesting depth at `pos`: the loops begun and not yet left, counted as `pos` goes on.
    const Loops loops = find_loops(code);
    size_t begun = 0, left = 0;
    std::vector<uint64_t> uses(f.frame_size, 0);
    std::vector<bool> kept_out(f.frame_size, false);
    // Uses as operands xmm registers suit and as others, which then move
    // the value across; slots a float op computes on go to xmm registers
    // when the first weigh more.
    std::vector<uint64_t> xmm_uses(f.frame_size, 0);
    std::vector<bool> float_used(f.frame_size, false);
    auto keep_out = [&](uint64_t from, uint64_t to) {
        for (uint64_t s = from; s < std::min<uint64_t>(to, f.frame_size); ++s) kept_out[s] = true;
    };
    // C++ runs these with the frame written out, and each turn pays for every pin.
    uint64_t slow_weight = 0;
    // Each call writes out and takes back the xmm pins.
    uint64_t call_weight = 0;
    // What reading the run's state costs a function that pins r14, and
    // reading the top call record one that pins rbx.
    uint64_t state_weight = 0, record_weight = 0;
    for (size_t pos = 1; pos < n;) {
        const size_t w = op_width(code.data(), pos, n);
        if (w == 0) break;
        while (begun < loops.starts.size() && loops.starts[begun] <= pos) ++begun;
        while (left < loops.ends.size() && loops.ends[left] <= pos) ++left;
        const uint64_t weight = kDepthWeight[std::min(uint32_t(begun - left), kMaxLoopDepth)];
        const Op op = Op(code[pos]);
        if (runs_slow(uint32_t(op)) || op == Op::call_indirect) slow_weight += weight;
        state_weight += state_reads(op) * weight;
        const bool calls = state_reads(op) == 3;
        record_weight += (calls ? 3 : runs_slow(uint32_t(op)) || op == Op::call_indirect ? 1 : 0) * weight;
        const bool arith = float_arith(op);
        const FuncType* callee = nullptr;
        const PinOperands& operands = kPinOperands[code[pos]];
        for (size_t i = 0; i < operands.n; ++i) {
            const auto [word, c] = operands.at[i];
            const size_t k = pos + word;
            const uint32_t v = k < n ? code[k] : 0;
            switch (c) {
            case 'w':
            case 'r':
                if (v < f.frame_size) {
                    uses[v] += weight;
                    if (xmm_operand(op, k - pos)) xmm_uses[v] += weight;
                    if (arith) float_used[v] = true;
                }
                break;
            case 'W':
            case 'R': keep_out(v, uint64_t(v) + 2); break;
            case 'f':
                if (v < m.func_types.size()) callee = &m.func_type(v);
                break;
            case 'y':
                if (v < m.types.size()) callee = &m.types[v];
                break;
            default:
                // 'c': the callee's parameters and results; without its type, all past the base.
                call_weight += weight;
                keep_out(v, callee ? uint64_t(v) + std::max(slot_count(callee->params), slot_count(callee->results))
                                   : uint64_t(f.frame_size));
                break;
            }
        }
        pos += w;
    }
    std::vector<uint32_t> order, xmm_order;
    for (uint32_t s = 0; s < f.frame_size; ++s) {
        if (kept_out[s]) continue;
        if (float_used[s] && 2 * xmm_uses[s] > uses[s]) {
            if (uses[s] > kPinCost + 2 * (slow_weight + call_weight)) xmm_order.push_back(s);
        } else if (uses[s] > kPinCost + 2 * slow_weight) {
            order.push_back(s);
        }
    }
    const auto by_uses = [&](uint32_t a, uint32_t b) { return uses[a] > uses[b]; };
    std::ranges::stable_sort(order, by_uses);
    std::ranges::stable_sort(xmm_order, by_uses);
    for (size_t i = 0; i < xmm_order.size() && i < std::size(kXmmPinRegs); ++i)
        out.xmm.push_back(XmmPin{xmm_order[i], kXmmPinRegs[i]});
    std::vector<Reg> regs;
    for (Reg r : kPinRegs)
        if ((r != rbp || rbp_free) && r != r14 && r != rbx) regs.push_back(r);
    // r14 and rbx take the slots next in line when their uses outweigh the reads of what they held.
    for (auto [r, cost] : {std::pair{r14, state_weight}, std::pair{rbx, record_weight}})
        if (state_free && order.size() > regs.size() && uses[order[regs.size()]] > kPinCost + 2 * slow_weight + cost)
            regs.push_back(r);
    for (size_t i = 0; i < order.size() && i < regs.size(); ++i) out.pins.push_back(Pin{order[i], regs[i]});
    return out;
}

} // namespace wasm::jit
