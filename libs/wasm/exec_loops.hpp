#pragma once
// Whole loops that the interpreter hands to a function of their own, where
// their values live in registers that the dispatch loop keeps for itself.

#include <cstdint>

namespace wasm::ops {

struct LoopExit {
    enum Kind { Done, Head, OutOfBounds } kind;
    int64_t fuel;
};

// Runs the `f64_dot2_loop` at `pc` on frame `fp`: every turn when it goes
// back to itself or to the fuel op right before it, else one turn. Each
// further turn charges that op's fuel as the op would; when the op has more
// to do than that (refill a slice, look at the epoch, trap), the loop stops
// with its state written back and `Head` says to run the op. Accesses are
// checked against `mem_size`; at one out of bounds nothing is written back.
LoopExit run_dot2_loop(uint64_t* fp, const uint32_t* pc, const uint8_t* mem, uint64_t mem_size, int64_t fuel);

} // namespace wasm::ops
