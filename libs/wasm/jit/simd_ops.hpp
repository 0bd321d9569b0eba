#pragma once
// The interpreter's v128 ops in machine code: SSE on the same frame slots
// the interpreter's handlers read and write. A v128's two slots are never
// pinned, so its bytes are always in the frame; the scalar operands (lanes,
// shift counts, addresses) may be in registers.

#include "wasm/code.hpp"
#include "wasm/jit/x64.hpp"

#include <cstdint>
#include <initializer_list>
#include <span>

namespace wasm::jit {

// What the v128 ops need of the compiler of the function they are in.
class SimdSite {
public:
    // The function's code, and the position of the op being compiled in it.
    [[nodiscard]] virtual std::span<const uint32_t> code() const = 0;
    [[nodiscard]] virtual size_t position() const = 0;
    // Whether a branch lands at `pos`, so other values may be in the registers there.
    [[nodiscard]] virtual bool branch_lands_at(size_t pos) const = 0;
    // Word `k` of the op being compiled.
    [[nodiscard]] virtual uint32_t word(size_t k) const = 0;
    // Whether the words at `ks` name slots the code can address.
    [[nodiscard]] virtual bool slots_fit(std::initializer_list<size_t> ks) const = 0;
    // The scalar slot named at word `k`, wherever it is held.
    virtual void load_slot(bool w, Reg r, size_t k) = 0;
    virtual void store_slot(size_t k, Reg r) = 0;
    // The effective address of an access of `size` bytes into rax, checked
    // when the memory has no guard pages: slot `k` (plus the word at 4 when
    // `added`) plus `offset`.
    [[nodiscard]] virtual bool address_of(size_t k, bool added, uint32_t offset, uint32_t size) = 0;
    // The same from a 32-bit address already in rax.
    virtual void address_rax(uint32_t offset, uint32_t size) = 0;
    // The memory at r12 + rax, for the instruction emitted next: a fault
    // there is this op's out-of-bounds trap.
    [[nodiscard]] virtual Mem access_at_rax() = 0;
    // The run's state: r14, or `scratch` loaded with it.
    [[nodiscard]] virtual Reg state_in(Reg scratch) = 0;
    // rdx, for the op to write.
    [[nodiscard]] virtual Reg spare() = 0;

protected:
    ~SimdSite() = default;
};

// What one v128 op leaves the next in the same function: the v128 result
// it also left in xmm7 when the next op reads it, so that op need not wait
// for the store. No op reached by a branch takes it.
struct SimdCarry {
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t slot = kNone; // the result's first slot
    size_t for_op = 0;     // the position of the op that may take it
};

// Emits v128 op `op`; false when `op` is not one, or this CPU lacks the
// instructions it takes.
[[nodiscard]] bool emit_simd(Assembler& a, SimdSite& site, Op op, SimdCarry& carry);

} // namespace wasm::jit
