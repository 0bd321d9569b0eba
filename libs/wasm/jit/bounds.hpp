#pragma once
// The most each slot of a function may hold as an unsigned i32, where the
// code shows it: constants, sums and shifts of bounded slots, loop counters
// stepped up to a constant limit from a constant set on the way in, and a
// second variable stepped once a turn of such a loop from a constant set
// on its way in. The compiled tier adds the constant of an access whose
// address is a slot plus a constant in the access's own displacement where
// the sum cannot pass 4 GiB; a bound that is wrong costs a fault there,
// which the fault handler mends (vmem::WrappedAccess), never a wrong access.

#include <cstdint>
#include <vector>

namespace wasm {
struct CompiledFunc;
}

namespace wasm::jit {

inline constexpr uint64_t kUnbounded = UINT64_MAX;

// Per slot of the frame (f.frame_size), its bound, or kUnbounded.
[[nodiscard]] std::vector<uint64_t> slot_bounds(const CompiledFunc& f);

} // namespace wasm::jit
