// A dot product whose loop a compiler unrolled twice, one array walked by
// an index added to its base and the other by a pointer, compiles to eight
// ops a turn. They join into one op that runs the whole loop.

#include "wasm/compile_flow.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace wasm::detail {
namespace {

constexpr size_t kBodyOps = 8;

bool is(const uint32_t* in, Op op) { return in[0] == uint32_t(op); }

using Joined = std::array<uint32_t, 19>;

// The joined op's words for the body whose ops start at `at`, if it is one.
std::optional<Joined> joined(const std::array<const uint32_t*, kBodyOps>& at) {
    const auto &add = at[0], &ld1 = at[1], &ld2 = at[2], &mul = at[3], &ld3 = at[4], &ld4 = at[5], &acc = at[6],
               &step = at[7];
    if (!is(add, Op::i32_add) || !is(ld1, Op::load64_add) || !is(ld2, Op::load64_add) || !is(mul, Op::f64_mul) ||
        !is(ld3, Op::load64) || !is(ld4, Op::load64) || !is(acc, Op::f64_add_mul_add) ||
        !(is(step, Op::step2_imm_ne) || is(step, Op::step2_imm_ne_loop)))
        return std::nullopt;
    const uint32_t t = add[1], a = add[2], i = add[3], b = ld2[2], s = acc[1], x = ld1[1], y = ld2[1], z = ld4[1];
    // t = a + i; x = [t]; y = [b]; x = x * y; y = [t]; z = [b]; s = x + (y * z + s); b += db; i += di
    if (ld1[2] != t || mul[1] != x || mul[2] != x || mul[3] != y || ld3[1] != y || ld3[2] != t || ld4[2] != b ||
        acc[2] != x || acc[3] != y || acc[4] != z || acc[5] != s || step[1] != b || step[2] != b || step[4] != i ||
        step[5] != i)
        return std::nullopt;
    std::array<uint32_t, 8> slots{t, a, i, b, s, x, y, z};
    std::ranges::sort(slots);
    if (std::ranges::adjacent_find(slots) != slots.end()) return std::nullopt;
    const uint32_t addresses[] = {ld1[3], ld1[4], ld2[3], ld2[4], ld3[3], ld4[3]};
    const uint32_t steps[] = {step[3], step[6], step[7], step[8]}; // and the limit and target
    Joined op{uint32_t(Op::f64_dot2_loop), t, a, i, b, s, x, y, z};
    std::ranges::copy(steps, std::ranges::copy(addresses, op.begin() + 9).out);
    return op;
}

} // namespace

void join_dot_loops(CompiledFunc& f, Scratch& scratch) {
    const std::vector<uint32_t>& code = f.code;
    bool accumulates = false;
    size_t count = 0;
    for (size_t pos = 0; pos < code.size(); pos += op_width(code.data(), pos, code.size()), ++count)
        accumulates |= code[pos] == uint32_t(Op::f64_add_mul_add);
    if (!accumulates) return;
    std::vector<uint32_t> starts;
    starts.reserve(count);
    for (size_t pos = 0; pos < code.size(); pos += op_width(code.data(), pos, code.size()))
        starts.push_back(uint32_t(pos));
    const auto targets = branch_targets(code);
    if (!targets) return;
    // Where each joined body starts, with its op; the rest of the body goes.
    std::vector<std::pair<uint32_t, Joined>> bodies;
    for (size_t n = 0; n + kBodyOps <= starts.size(); ++n) {
        std::array<const uint32_t*, kBodyOps> at;
        bool entered = false; // a branch lands inside the body
        for (size_t k = 0; k < kBodyOps; ++k) {
            at[k] = &code[starts[n + k]];
            entered |= k > 0 && (*targets)[starts[n + k]];
        }
        if (entered) continue;
        if (auto op = joined(at)) {
            bodies.emplace_back(starts[n], *op);
            n += kBodyOps - 1;
        }
    }
    if (bodies.empty()) return;
    const uint32_t* base = code.data();
    size_t next = 0, dropping = 0;
    // Positions of top-level code went stale when jumps were threaded.
    std::vector<uint32_t> no_positions;
    reemit(f, no_positions, scratch, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
        if (dropping > 0) {
            --dropping;
            return;
        }
        if (next < bodies.size() && bodies[next].first == uint32_t(words - base)) {
            out.insert(out.end(), bodies[next].second.begin(), bodies[next].second.end());
            ++next;
            dropping = kBodyOps - 1;
            return;
        }
        append_words(out, words, w);
    });
}

} // namespace wasm::detail
