#pragma once
// Metered code charges each segment's fuel as it starts and tests there
// whether the run is out. The test costs more than the charge: a test may
// make sure of the fuel for the charges after it that only tested ways
// lead to, which then subtract and test nothing. A run with less fuel left
// than such a test makes sure of goes on in a copy of the function that
// tests at every charge, so it stops where it always did.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace wasm {
struct CompiledFunc;
}

namespace wasm::jit {

// A `CountedLoop` limit or step that is a constant, not a slot.
inline constexpr uint32_t kNoLimitSlot = UINT32_MAX;

// A loop whose head is a test and whose one way back is a step of a slot
// by a constant until it equals a constant or a slot the loop leaves
// alone, or (`below`) up by a constant or a slot the loop leaves alone
// while it is below a constant, unsigned: the number of turns is known as
// it starts, so one test there makes sure of them all and of the way out,
// and the head only subtracts.
struct CountedLoop {
    uint32_t head;  // the head's charge, a test of the covers
    uint32_t exit;  // the op after the way back, where the copy testing every charge comes back
    uint32_t end;   // the op after the way back, always
    uint32_t slot;  // stepped by `step` (a power of two, either way) until it equals the limit
    int32_t step;
    uint32_t limit;      // the limit when `limit_slot` is kNoLimitSlot
    uint32_t limit_slot; // else the slot holding it
    uint32_t step_slot;  // a `below` loop's step when it is a slot, else kNoLimitSlot
    bool below;    // goes on while the stepped slot is below `limit`, not until it equals it
    uint32_t turn; // the most a turn charges, head included
    uint32_t out;  // the most its way out charges, to the next test
    // Its turns charge only at the head, trap only by faulting on memory and
    // run to a constant limit: the way in charges them all, and a fault in a
    // turn gives back those after it, as a prepaid `KnownLoop` does, from the
    // stepped slot and the step.
    bool prepaid;
};

// A loop whose turns are known where it starts (its slot set to a
// constant on its only way in), which the test before it makes sure of
// whole: its head's charge only subtracts. One whose turns charge only at
// the head and whose ops trap only by faulting on memory may charge all
// its turns as it starts (`prepaid`): a fault in a turn gives back those
// after it, which the stepped slot tells.
struct KnownLoop {
    uint32_t head;
    uint32_t end; // the op after the way back
    uint32_t slot;
    int32_t step;
    uint32_t limit;
    uint32_t turns;
    uint32_t charge; // the head's, a turn's all when prepaid
    bool prepaid;
};

// Per position of a function's code as the compiler reads it.
struct FuelCovers {
    // At a test: the most the untested charges after it add up to on a way
    // from it to the next test.
    std::vector<uint32_t> reserve;
    std::vector<uint8_t> covered; // at an untested charge, or a call of a small function that its test makes sure of
    // The positions of the tests, in order, and of the op after each (for
    // a `br`, a test charging nothing, where it goes), where a run short of
    // fuel goes on in the copy testing every charge.
    std::vector<uint32_t> tests, entries;
    // Per test, whether an epoch's charge is among those it covers: on
    // less in the slice than it reserves, the fuel held back cannot stand
    // in, as that charge must not find the slice gone.
    std::vector<uint8_t> epochs_ahead;
    // The tests among them after an op that charges nothing (a call, or
    // an op falling into a join that guarded ways come into too), on its
    // way on: they charge nothing themselves.
    std::vector<uint32_t> falls;
    std::vector<CountedLoop> counted; // in order
    std::vector<KnownLoop> known;     // in order
    // Per position, whether the copy testing every charge holds the op:
    // the ops the charges after a test may be untested at, counted loops
    // whole, and the ways in from the other copy. The other copy runs the
    // rest as that copy would, so the ways on from those ops go back to it,
    // at `back` (in order); `fallen_into` are the ops that copy holds after
    // an op it leaves out.
    std::vector<uint8_t> careful;
    std::vector<uint32_t> back, fallen_into;
};

// What a direct call of a small function charges: the most of all its
// charges on any way to its returns, which its first test makes sure of
// alone (no loop, no call, no other test), and whether one of them looks at
// the epoch. The caller's test can make sure of them with its own, and its
// way on from the call then needs none; the call enters the callee past its
// test.
struct CalleeCharge {
    uint32_t most;
    bool epoch;
};
// Calls of small functions charging past this stay stops.
inline constexpr uint32_t kMaxCalleeCharge = 256;
// The charge of a call of defined function `func` (its index among all,
// imports first), or nullopt when the call is a stop.
using CalleeCharges = std::function<std::optional<CalleeCharge>(uint32_t func)>;

// Most a test makes sure of: what the fuel in rbp is kept below the slice's
// (runtime.hpp), so that a test finding it negative has less than this left.
inline constexpr uint32_t kMaxFuelReserve = 1024;

// The covers in `code` (starting with `jit_enter`). A function without
// loops has them too: its first test makes sure of the charges on to its
// returns, which calls of a small function would otherwise test one by
// one. The slots in [`zeroed.first`, `zeroed.second`) hold 0 as the
// function starts. With `callees`, a direct call of a small function is a
// charge of what it charges.
[[nodiscard]] FuelCovers find_fuel_covers(const std::vector<uint32_t>& code,
                                          std::pair<uint32_t, uint32_t> zeroed = {},
                                          const CalleeCharges* callees = nullptr);
// Those of a function's code, whose locals after its parameters start at 0.
[[nodiscard]] FuelCovers find_fuel_covers(const CompiledFunc& f, const CalleeCharges* callees = nullptr);

// What a call of `f` (its code starting with `jit_enter`) charges when it
// is small as CalleeCharge says, else nullopt.
[[nodiscard]] std::optional<CalleeCharge> callee_charge(const CompiledFunc& f);

} // namespace wasm::jit
