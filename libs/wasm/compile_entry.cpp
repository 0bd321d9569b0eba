// A metered function that starts by returning unless a compare holds, as a
// recursion tests its bottom, charges its entry, then either the return or
// what follows: up to three charges on every call. Nothing between them has
// an effect, so one op can charge each path's sum at once, and a call that
// runs out of fuel ends with the same fuel left as before.

#include "wasm/compile_flow.hpp"

namespace wasm::detail {

namespace {

// The `_enter` form of a `ret_unless_..._fuel` op, or `op` itself.
Op entry_variant(Op op) {
    switch (op) {
#define WASM_ENTER_CASE(name, layout) \
    case Op::name##_fuel: return Op::name##_enter;
        WASM_RET_UNLESS_(WASM_ENTER_CASE, , )
#undef WASM_ENTER_CASE
    default: return op;
    }
}

} // namespace

void join_entry_test(CompiledFunc& f) {
    const std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    if (n < 6 || code[0] != uint32_t(Op::fuel_epoch)) return;
    const Op test = entry_variant(Op(code[2]));
    if (test == Op(code[2])) return;
    const auto targets = branch_targets(code);
    // A loop at the start comes back to the entry's charge, and a branch to
    // the test would skip it.
    if (!targets || (*targets)[0] || (*targets)[2]) return;
    const uint64_t on_return = uint64_t(code[1]) + code[5];
    // Going on, the `fuel` op that starts the next segment, which nothing
    // else may reach, then the head of a loop that starts there: the test
    // lands past it, as branches back do.
    uint64_t going_on = code[1];
    size_t next = 6;
    const bool drop_fuel = next + 2 <= n && code[next] == uint32_t(Op::fuel);
    if (drop_fuel) {
        if ((*targets)[next]) return;
        going_on += code[next + 1];
        next += 2;
    }
    if (next + 2 <= n && code[next] == uint32_t(Op::fuel_epoch)) going_on += code[next + 1];
    if (on_return > UINT32_MAX || going_on > UINT32_MAX) return;
    std::vector<uint32_t> top_level;
    reemit(f, top_level, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
        size_t pos = size_t(words - code.data());
        if (pos == 0 || (pos == 6 && drop_fuel)) return;
        if (pos == 2) {
            out.insert(out.end(), {uint32_t(test), words[1], words[2], uint32_t(on_return), uint32_t(going_on)});
            return;
        }
        out.insert(out.end(), words, words + w);
    });
}

} // namespace wasm::detail
