#pragma once
// Names of the SIMD (0xFD prefix) instructions, so messages can name them.

#include <cstdint>

namespace wasm {

// "i8x16.add" for sub-opcode 110; nullptr for a sub-opcode that doesn't exist.
[[nodiscard]] const char* simd_name(uint32_t sub);

} // namespace wasm
