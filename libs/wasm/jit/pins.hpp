#pragma once
// The frame slots a compiled function keeps in registers: the most used
// ones, counted with uses inside loops weighing more and a chain of ops on
// one slot, each on the value the one before wrote, as one write, and the
// calls passing a slot's value or taking a result in it counted against
// it. The machine code holds a pinned slot's value only in its register
// and writes it to the frame where C++ or a callee reads it.

#include "wasm/jit/x64.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace wasm {
struct CompiledFunc;
struct ModuleInfo;
} // namespace wasm

namespace wasm::jit {

// Registers the compiled code pins slots in. Each function keeps those it
// pins for its caller; around C++ the code keeps the ones C++ may change.
// r14 holds the run's state and rbx the top call record at every entry: a
// function pinning a slot there reads them from where its prologue pushed
// them, so they come last.
inline constexpr Reg kPinRegs[] = {r13, rbp, rsi, rdi, r8, r9, r10, r11, r14, rbx};
inline constexpr Reg kCallerSaved[] = {rsi, rdi, r8, r9, r10, r11};

struct Pin {
    uint32_t slot;
    Reg reg;
};

// Float slots live in xmm6 and xmm8 on: float ops work in xmm0-xmm3, v128
// ops in xmm0-xmm5 and xmm7. Compiled callees and C++ change them all, so
// the code writes them out around every call.
inline constexpr Xmm kXmmPinRegs[] = {xmm6, xmm8, xmm9, xmm10, xmm11, xmm12, xmm13, xmm14, xmm15};

struct XmmPin {
    uint32_t slot;
    Xmm reg;
};

// A stretch of code keeping other slots in the general registers than the
// function does: entering it and leaving it moves the slots between the
// frame and the registers.
struct PinRegion {
    uint32_t start = 0, end = 0; // code positions, at ops
    std::vector<Pin> pins;       // sorted by register
};

struct Pins {
    std::vector<Pin> pins;
    std::vector<PinRegion> regions; // sorted and apart; code outside them keeps `pins`
    std::vector<XmmPin> xmm;
    uint32_t result_slots = 0; // read by the caller after the return

    [[nodiscard]] std::optional<Reg> reg_of(uint32_t slot) const {
        for (const Pin& p : pins)
            if (p.slot == slot) return p.reg;
        return std::nullopt;
    }
    [[nodiscard]] std::optional<uint32_t> slot_in(Reg r) const {
        for (const Pin& p : pins)
            if (p.reg == r) return p.slot;
        return std::nullopt;
    }
    [[nodiscard]] std::optional<Xmm> xmm_of(uint32_t slot) const {
        for (const XmmPin& p : xmm)
            if (p.slot == slot) return p.reg;
        return std::nullopt;
    }
};

// The lists choose_pins works in, lent from function to function: making
// them anew for each costs more than some functions' choice.
struct PinScratch {
    // Per slot, one past the frame: its uses weighed by loop depth, those as
    // operands xmm registers suit, and what else choose_pins found of it.
    std::vector<uint64_t> uses, xmm_uses;
    // And the calls that pass a value or take a result in it, weighed alike.
    std::vector<uint64_t> call_uses;
    std::vector<uint8_t> marks;
    // The loops: heads, ends and each backward branch's span.
    std::vector<uint32_t> loop_starts, loop_ends;
    std::vector<std::pair<uint32_t, uint32_t>> loop_spans;
    // The blocks the loops' bodies are found in: where each starts, the
    // edges between them and what each loop's walk marks.
    std::vector<uint32_t> stops, block_starts, block_at, block_into, block_froms, block_seen, block_work, block_body;
    std::vector<std::pair<uint32_t, uint32_t>> block_edges, back_edges;
    // find_bodies' branches back that are no loop's way back, as (target, branch).
    std::vector<std::pair<uint32_t, uint32_t>> not_back;
    std::vector<uint8_t> block_marks;
    // What each loop's choice counts and lists.
    std::vector<uint64_t> count, loaded, chained;
    std::vector<uint32_t> touched, take, newcomers;
    std::vector<Pin> function_pins, fixed, pins;
    std::vector<size_t> order;
    std::vector<uint32_t> region_ends;
    // Each branch's targets inside the code, as (position, target), and
    // whether every op was whole: the compiler walks the code of
    // `branches_of` once for both.
    std::vector<std::pair<uint32_t, uint32_t>> branches;
    const uint32_t* branches_of = nullptr;
    bool branches_whole = false;
};

// The pins for defined function `def`, whose code starts with `jit_enter`;
// rbp only when `rbp_free`, r14 and rbx only when `state_free` (no op reads
// the state where no scratch register is left for it), and rdx only when
// `rdx_free` where rbp is not (pins.cpp).
[[nodiscard]] Pins choose_pins(const ModuleInfo& m, uint32_t def, const CompiledFunc& f, bool rbp_free,
                               bool state_free, bool rdx_free, PinScratch& scratch);

} // namespace wasm::jit
