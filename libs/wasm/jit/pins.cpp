#include "wasm/jit/pins.hpp"

#include "wasm/code.hpp"
#include "wasm/jit/float_pins.hpp"
#include "wasm/jit/runtime.hpp"
#include "wasm/module.hpp"

#include <algorithm>

namespace wasm::jit {

namespace {

// A use inside a loop counts as this many outside it, per level.
constexpr uint64_t kLoopWeight = 8;
constexpr uint32_t kMaxLoopDepth = 6;
// Keeping a slot costs its save, load and restore on every call.
constexpr uint64_t kPinCost = 3;

// Nesting depth of loops at each position: a backward branch closes a loop from its target.
std::vector<uint32_t> loop_depths(const std::vector<uint32_t>& code) {
    const size_t n = code.size();
    std::vector<int32_t> delta(n + 1, 0);
    for (size_t pos = 1; pos < n;) {
        const size_t w = op_width(code.data(), pos, n);
        if (w == 0) break;
        for_each_target(code.data(), pos, [&](size_t k) {
            const int64_t t = branch_target(code.data(), pos, k);
            if (t >= 1 && size_t(t) <= pos) ++delta[size_t(t)], --delta[pos + 1];
        });
        pos += w;
    }
    std::vector<uint32_t> depth(n, 0);
    int32_t d = 0;
    for (size_t i = 0; i < n; ++i) depth[i] = uint32_t(std::max(d += delta[i], 0));
    return depth;
}

} // namespace

Pins choose_pins(const ModuleInfo& m, uint32_t def, const CompiledFunc& f, bool rbp_free) {
    Pins out;
    out.result_slots = slot_count(m.func_type(m.imported_funcs + def).results);
    const std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    const std::vector<uint32_t> depth = loop_depths(code);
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
    for (size_t pos = 1; pos < n;) {
        const size_t w = op_width(code.data(), pos, n);
        if (w == 0) break;
        const uint64_t weight = [&] {
            uint64_t v = 1;
            for (uint32_t i = 0; i < std::min(depth[pos], kMaxLoopDepth); ++i) v *= kLoopWeight;
            return v;
        }();
        const Op op = Op(code[pos]);
        if (runs_slow(uint32_t(op)) || op == Op::call_indirect) slow_weight += weight;
        if (kOpInfo[code[pos]].layout.find('c') != std::string_view::npos) call_weight += weight;
        const bool arith = float_arith(op);
        const FuncType* callee = nullptr;
        size_t k = pos + 1;
        for (char c : kOpInfo[code[pos]].layout) {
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
            case 'c':
                // The callee's parameters and results; without its type, all past the base.
                keep_out(v, callee ? uint64_t(v) + std::max(slot_count(callee->params), slot_count(callee->results))
                                   : uint64_t(f.frame_size));
                break;
            default: break;
            }
            if (c == 'B') k += code[k] + 1;
            k += c == 'L' ? 2 : 1;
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
        if (r != rbp || rbp_free) regs.push_back(r);
    for (size_t i = 0; i < order.size() && i < regs.size(); ++i) out.pins.push_back(Pin{order[i], regs[i]});
    return out;
}

} // namespace wasm::jit
