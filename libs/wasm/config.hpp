#pragma once
// Engine settings. Everything here changes the compiled code or what it may
// do, so all of it goes into the engine fingerprint of serialised modules.

#include "wasm/limits.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace wasm {

// Which tier runs the guest's functions.
enum class Tier : uint8_t {
    // Every function interpreted, on any host.
    Interpreter,
    // Machine code for each function the compiler takes (on x86-64 Linux);
    // the interpreter runs the others, and everything on other hosts.
    Compiled,
};

struct Config {
    Tier tier = Tier::Compiled;
    // Every instruction costs one unit of the store's fuel; running out traps.
    bool consume_fuel = false;
    // Function entries and loop heads compare the engine's epoch with the store's deadline.
    bool epoch_interruption = false;
    // Floating-point arithmetic turns every NaN result into the canonical NaN.
    bool canonicalize_nans = false;
    // Bytes of guest stack per store: value slots and call records together.
    size_t max_wasm_stack = limits::kDefaultStackBytes;
    // Proposals (WebAssembly 2.0 has SIMD on and the others off). Relaxed
    // SIMD instructions are refused by name either way: none runs.
    bool simd = true;
    bool relaxed_simd = false;
    bool threads = false;
    bool multi_memory = false;
    bool memory64 = false;
    // Functions (by index, imports counted) the compiled tier leaves to the
    // interpreter, so tests reach the calls between the two tiers.
    std::vector<uint32_t> interpreted_functions;
};

// The text that decides compatibility of compiled code: runtime version,
// target and every setting above, in a fixed order.
[[nodiscard]] std::string compatibility_description(const Config& c);

} // namespace wasm
