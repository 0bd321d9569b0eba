#pragma once
// The handlers of the interpreter's v128 ops. A v128 lives in two frame
// slots, its bytes in memory order; every handler reads all its operands
// before it writes, so a result may take the place of an operand. `sub`
// is the SIMD instruction's sub-opcode. Memory accesses answer false when
// out of bounds, having touched nothing.

#include <cstdint>

namespace wasm::simd {

void unary(uint32_t sub, uint64_t* d, const uint64_t* a);
void binary(uint32_t sub, uint64_t* d, const uint64_t* a, const uint64_t* b);
void bitselect(uint64_t* d, const uint64_t* a, const uint64_t* b, const uint64_t* c);
[[nodiscard]] uint32_t test(uint32_t sub, const uint64_t* a);
void splat(uint32_t sub, uint64_t* d, uint64_t x);
[[nodiscard]] uint64_t extract(uint32_t sub, const uint64_t* a, uint32_t lane);
void replace(uint32_t sub, uint64_t* d, const uint64_t* a, uint64_t x, uint32_t lane);
void shift(uint32_t sub, uint64_t* d, const uint64_t* a, uint32_t count);
// `lanes`: four words of four lane indices each, lowest byte first.
void shuffle(uint64_t* d, const uint64_t* a, const uint64_t* b, const uint32_t* lanes);
// `at` is the effective address: the i32 address plus the offset.
[[nodiscard]] bool load(uint32_t sub, uint64_t* d, const uint8_t* mem, uint64_t size, uint64_t at);
[[nodiscard]] bool store(const uint64_t* v, uint8_t* mem, uint64_t size, uint64_t at);
[[nodiscard]] bool load_lane(uint32_t sub, uint64_t* d, const uint64_t* v, const uint8_t* mem, uint64_t size,
                             uint64_t at, uint32_t lane);
[[nodiscard]] bool store_lane(uint32_t sub, const uint64_t* v, uint8_t* mem, uint64_t size, uint64_t at,
                              uint32_t lane);
// Makes each NaN lane the canonical NaN.
void canon_f32x4(uint64_t* d);
void canon_f64x2(uint64_t* d);

} // namespace wasm::simd
