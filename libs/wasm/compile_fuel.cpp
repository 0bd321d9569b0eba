// Once jumps are threaded, a block end that lost every branch to it still
// starts a fuel segment of its own, though only the code before it runs
// into it. Its `fuel` op adds its charge to the one that code paid and goes,
// so each straight run is charged once, up front, as any segment is.
// Metered, a branch back to a loop head takes in the op before it when that
// op is the add of a constant, or a byte load that the head tests (a loop
// that scans bytes), and then the head's test too; the head stays for the
// slow path of its charge.

#include "wasm/compile_impl.hpp"

#include <algorithm>

namespace wasm::detail {

void merge_fuel(CompiledFunc& f) {
    std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    auto targets = branch_targets(code);
    if (!targets) return;
    const std::vector<bool>& target = *targets;
    // The word that charges the segment running at `pos`, while it is known.
    constexpr size_t kNone = SIZE_MAX;
    size_t charge = kNone;
    std::vector<uint32_t> gone;
    for (size_t pos = 0; pos < n;) {
        size_t w = op_width(code.data(), pos, n);
        Op op = Op(code[pos]);
        if (target[pos]) charge = kNone;
        if (op == Op::fuel && charge != kNone && uint64_t(code[charge]) + code[pos + 1] <= UINT32_MAX) {
            code[charge] += code[pos + 1];
            gone.push_back(uint32_t(pos));
        } else if (op == Op::fuel || op == Op::fuel_epoch) {
            charge = pos + 1;
        } else if (charges_next(op)) {
            charge = pos + w - 1;
        } else if (ends_flow(op) || op_branches(op)) {
            charge = kNone;
        }
        pos += w;
    }
    if (gone.empty()) return;

    // Where old position `p` lands once the ops before it are gone.
    auto moved = [&](uint32_t p) {
        return p - 2 * uint32_t(std::lower_bound(gone.begin(), gone.end(), p) - gone.begin());
    };
    for (size_t pos = 0; pos < n; pos += op_width(code.data(), pos, n))
        for_each_target(code.data(), pos, [&](size_t k) { code[k] = moved(code[k]); });
    std::vector<uint32_t> out;
    out.reserve(n - 2 * gone.size());
    uint32_t from = 0;
    for (uint32_t p : gone) {
        out.insert(out.end(), code.begin() + from, code.begin() + p);
        from = p + 2;
    }
    out.insert(out.end(), code.begin() + from, code.end());
    std::erase_if(f.offsets, [&](const auto& o) { return std::binary_search(gone.begin(), gone.end(), o.first); });
    for (auto& o : f.offsets) o.first = moved(o.first);
    code = std::move(out);
}

void join_back_edges(CompiledFunc& f) {
    std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    auto targets = branch_targets(code);
    if (!targets) return;
    const std::vector<bool>& target = *targets;
    std::vector<uint32_t> gone; // where a branch back was, now a dead word
    for (size_t pos = 0; pos < n;) {
        size_t w = op_width(code.data(), pos, n);
        size_t next = pos + w;
        if (next + 2 > n || code[next] != uint32_t(Op::br_loop) || target[next]) {
            pos = next;
            continue;
        }
        if (Op(code[pos]) == Op::i32_add_imm) {
            // The add's words stay; the branch's become its target and a
            // word that never runs.
            code[pos] = uint32_t(Op::i32_add_imm_br_loop);
            code[next] = code[next + 1];
            code[next + 1] = uint32_t(Op::unreachable);
            gone.push_back(uint32_t(next));
            pos = next + 2;
            continue;
        }
        if (Op(code[pos]) == Op::load8_u_add) {
            size_t head = code[next + 1];
            Op test = head + 7 <= n && code[head] == uint32_t(Op::fuel_epoch) ? Op(code[head + 2]) : Op::count_;
            Op joined = test == Op::br_i32_and_z_fuel    ? Op::load8_u_add_loop_and_z
                        : test == Op::br_i32_and_nz_fuel ? Op::load8_u_add_loop_and_nz
                                                         : Op::count_;
            if (joined != Op::count_ && code[head + 3] == code[pos + 1]) {
                code[pos] = uint32_t(joined);
                code[next] = uint32_t(head);
                code[next + 1] = uint32_t(Op::unreachable);
                gone.push_back(uint32_t(next));
                next += 2;
            }
        }
        pos = next;
    }
    std::erase_if(f.offsets, [&](const auto& o) { return std::binary_search(gone.begin(), gone.end(), o.first); });
}

} // namespace wasm::detail
