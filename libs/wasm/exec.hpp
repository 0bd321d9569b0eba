#pragma once
// Entry into the interpreter.

#include "wasm/code.hpp"
#include "wasm/store.hpp"

#include <unordered_map>

namespace wasm {

// Runs `f` with `args` (already type-checked), writing its results.
[[nodiscard]] Result<void> invoke(Store& store, const FuncInst* f, std::span<const Value> args,
                                  std::span<Value> results);

// Runs a wasm function whose arguments are already in `base[0..n)`.
[[nodiscard]] Result<void> execute(Store& store, const FuncInst* f, uint64_t* base);

// With TALLOWIN_WASM_OP_PROFILE set at build time the interpreter counts, on
// each thread, the ops it dispatches and the pairs and triples that run in a
// row: where a fused op would save the most dispatches. Otherwise it counts
// nothing and the profile stays empty.
struct OpProfile {
    std::vector<uint64_t> ops;                      // by op number
    std::vector<uint64_t> pairs;                    // [first * count_ + second]
    std::unordered_map<uint64_t, uint64_t> triples; // key: first << 40 | second << 20 | third
};
// The counts since the last call on this thread, which then start again.
[[nodiscard]] OpProfile take_op_profile();

} // namespace wasm
