#pragma once
// Innermost loops of f64 loads, f64 arithmetic and f64 stores that run two
// lanes an instruction (SSE2's packed doubles), where that gives the bits
// and the outcome one lane at a time gives. A loop qualifies when it is one
// block from its head to a step of its counter by a constant to a constant
// limit (or one in a slot, tested not equal), its accesses are at one or two loop-invariant slots plus the
// counter plus constants, and no value but the counter goes from one turn
// to the next. Its lanes are two turns when the counter steps by 8, else
// the copies a compiler unrolled it into, each 8 bytes past the one before.
//
// The packed loop runs in front of the loop's head, on the way falling in
// only, and leaves the last turn or two to the loop itself, which then
// writes every slot the turns write as one lane at a time would. It runs
// only when a check on the way in finds every access of its turns inside
// the memory, without an i32 address wrapping, and the two bases' ranges
// apart where they differ and one is stored to; else the loop runs as it
// is. Constants decide it between accesses at one base: a store of one lane
// meeting any access of the other keeps the loop one lane at a time. Every
// IEEE add, subtract, multiply, divide and square root is exact per lane and
// x86 makes the same NaN in a lane as alone, so each lane's values are the
// ones it computes alone. A loop that meters fuel or epochs is never packed.

#include "wasm/jit/x64.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace wasm::jit {

// What a packed loop's code needs of the compiler of the function it is in.
class PackedSite {
public:
    // Slot `s`'s i32 value into `r`, clear above 32 bits; and back.
    virtual void load_i32(Reg r, uint32_t s) = 0;
    virtual void store_i32(uint32_t s, Reg r) = 0;
    // Slot `s`'s f64 into the low lane of `x`.
    virtual void load_f64(Xmm x, uint32_t s) = 0;
    // The general register slot `s` is pinned in, if any.
    [[nodiscard]] virtual std::optional<Reg> packed_pin(uint32_t s) const = 0;
    // The run's state: r14, or `scratch` loaded with it.
    [[nodiscard]] virtual Reg state_in(Reg scratch) = 0;
    // The code pushed (or popped, negative) `bytes` on the machine stack.
    virtual void packed_pushed(int bytes) = 0;

protected:
    ~PackedSite() = default;
};

// One packed loop, as found and planned: its emission cannot fail.
struct PackedLoop {
    enum class Test : uint8_t { Ne, LtU, LtS };
    struct Group {
        std::optional<uint32_t> base; // the slot added to the counter, if any
        int64_t min_add = 0;          // the least constant added, as the i32.add does
        int64_t min_at = 0, end = 0;  // the least address less the base, and one past the most
        bool stored = false;
    };
    enum class Kind : uint8_t { Load, Store, Arith, Copy };
    struct Instr {
        Kind kind = Kind::Load;
        uint8_t group = 0;
        uint8_t sse = 0; // the packed op's opcode after 66 0F
        Xmm dst = xmm0, src = xmm0;
        int32_t disp = 0;
    };
    struct Invariant {
        Xmm reg = xmm0;
        bool constant = false;
        uint32_t slot = 0;
        uint64_t bits = 0;
    };
    uint32_t head = 0;
    uint32_t counter = 0;
    Test test = Test::Ne;
    uint32_t step = 0, limit = 0;
    std::optional<uint32_t> limit_slot; // a limit in a slot, else `limit`
    uint32_t turn_bytes = 0; // the counter's advance in one packed turn, a power of two
    uint32_t pairs = 1;      // lane pairs a packed turn runs, each 16 bytes on
    std::vector<Group> groups;
    std::vector<Invariant> invariants;
    std::vector<Instr> body; // one lane pair's
};

// The packed loop of the innermost loop whose head is at `head` in a
// finished function's code, if it qualifies. `targeted[p]` is nonzero where
// a branch lands at position `p`.
[[nodiscard]] std::optional<PackedLoop> find_packed_loop(std::span<const uint32_t> code, size_t head,
                                                         std::span<const uint32_t> targeted);

// The packed loop's code, for the way falling into its head.
void emit_packed_loop(Assembler& a, PackedSite& site, const PackedLoop& loop);

} // namespace wasm::jit
