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
#include <memory>

namespace wasm {
struct CompiledFunc;
}

namespace wasm::jit {

inline constexpr uint64_t kUnbounded = UINT64_MAX;

// The bounds of one function's slots.
class SlotBounds {
public:
    explicit SlotBounds(const CompiledFunc& f);
    ~SlotBounds();
    SlotBounds(SlotBounds&&) noexcept;
    SlotBounds& operator=(SlotBounds&&) noexcept;

    // The most `slot` holds as the op at code position `pos` starts, or kUnbounded.
    [[nodiscard]] uint64_t at(uint32_t slot, uint32_t pos) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace wasm::jit
