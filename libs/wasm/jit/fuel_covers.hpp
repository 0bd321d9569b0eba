#pragma once
// Metered code charges each segment's fuel as it starts and tests there
// whether the run is out. The test costs more than the charge: a test may
// make sure of the fuel for the charges after it that only tested ways
// lead to, which then subtract and test nothing. A run with less fuel left
// than such a test makes sure of goes on in a copy of the function that
// tests at every charge, so it stops where it always did.

#include <cstdint>
#include <vector>

namespace wasm::jit {

// Per position of a function's code as the compiler reads it.
struct FuelCovers {
    // At a test: the most the untested charges after it add up to on a way
    // from it to the next test.
    std::vector<uint32_t> reserve;
    std::vector<uint8_t> covered; // at an untested charge
    // The positions of the tests, in order, and of the op after each,
    // where a run short of fuel goes on in the copy testing every charge.
    std::vector<uint32_t> tests, entries;
};

// Most a test makes sure of: what the fuel in rbp is kept below the slice's
// (runtime.hpp), so that a test finding it negative has less than this left.
inline constexpr uint32_t kMaxFuelReserve = 1024;

// The covers in `code` (starting with `jit_enter`), or none in a function
// without loops, which runs a charge once a call.
[[nodiscard]] FuelCovers find_fuel_covers(const std::vector<uint32_t>& code);

} // namespace wasm::jit
