// Once jumps are threaded, a block end that lost every branch to it still
// starts a fuel segment of its own, though only the code before it runs
// into it. Its `fuel` op adds its charge to the one that code paid and goes,
// so each straight run is charged once, up front, as any segment is.

#include "wasm/compile_impl.hpp"

#include <algorithm>
#include <array>

namespace wasm::detail {
namespace {

// Ops whose last word charges the segment after them when they fall through.
constexpr auto kChargesNext = [] {
    std::array<bool, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i)
        if (Op v = fuel_variant(Op(i)); v != Op(i)) t[size_t(v)] = true;
    return t;
}();

} // namespace

void merge_fuel(CompiledFunc& f) {
    std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    std::vector<bool> target(n + 1, false);
    for (size_t pos = 0; pos < n;) {
        size_t w = op_width(code.data(), pos, n);
        if (w == 0) return;
        for_each_target(code.data(), pos, [&](size_t k) { target[std::min<size_t>(code[k], n)] = true; });
        pos += w;
    }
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
        } else if (kChargesNext[size_t(op)]) {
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

} // namespace wasm::detail
