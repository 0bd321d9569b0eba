#pragma once
// Entry into the interpreter.

#include "wasm/code.hpp"
#include "wasm/store.hpp"

#include <unordered_map>

namespace wasm {

// Runs `f` with `args` (already type-checked), writing its results.
[[nodiscard]] Result<void> invoke(Store& store, const FuncInst* f, std::span<const Value> args,
                                  std::span<Value> results);

struct GuestPoint;
// The trap at `at`: the host's error when there is one, else `kind`, with
// the backtrace from `at` unless the error has one.
[[nodiscard]] Error trap_at(const GuestPoint& at, std::optional<Error> host_error, TrapKind kind);
// The frames of the run at `at`, innermost first.
[[nodiscard]] std::vector<BacktraceFrame> guest_frames(const GuestPoint& at);
// Asks the store's epoch callback what to do at the deadline.
[[nodiscard]] Result<void> deadline_reached(Store& store);
// Calls host function `f` with its arguments in `slots`, where its results go.
[[nodiscard]] Result<void> call_host_func(Store& store, const FuncInst* f, InstanceData* caller, uint64_t* slots);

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
