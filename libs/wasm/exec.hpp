#pragma once
// Entry into the interpreter.

#include "wasm/store.hpp"

namespace wasm {

// Runs `f` with `args` (already type-checked), writing its results.
[[nodiscard]] Result<void> invoke(Store& store, const FuncInst* f, std::span<const Value> args,
                                  std::span<Value> results);

// Runs a wasm function whose arguments are already in `base[0..n)`.
[[nodiscard]] Result<void> execute(Store& store, const FuncInst* f, uint64_t* base);

} // namespace wasm
