#pragma once
// The handlers of the interpreter's v128 ops. A v128 lives in two frame
// slots, its bytes in memory order; every handler reads all its operands
// before it writes, so a result may take the place of an operand. `sub`
// is the SIMD instruction's sub-opcode. Memory accesses answer false when
// out of bounds, having touched nothing.

#include <cstdint>
#include <cstring>

namespace wasm::simd {

// Lanes as GCC vector extensions: on targets without vector registers GCC
// lowers them to lane loops.
typedef int8_t i8v __attribute__((vector_size(16)));
typedef uint8_t u8v __attribute__((vector_size(16)));
typedef int16_t i16v __attribute__((vector_size(16)));
typedef uint16_t u16v __attribute__((vector_size(16)));
typedef int32_t i32v __attribute__((vector_size(16)));
typedef uint32_t u32v __attribute__((vector_size(16)));
typedef int64_t i64v __attribute__((vector_size(16)));
typedef uint64_t u64v __attribute__((vector_size(16)));
typedef float f32v __attribute__((vector_size(16)));
typedef double f64v __attribute__((vector_size(16)));

template <class V>
constexpr uint32_t lanes = uint32_t(16 / sizeof(V{}[0]));

// Each lane's index, for selecting lanes without going through memory.
inline constexpr u8v kLanes8 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr u16v kLanes16 = {0, 1, 2, 3, 4, 5, 6, 7};
inline constexpr u32v kLanes32 = {0, 1, 2, 3};
inline constexpr u64v kLanes64 = {0, 1};

// `v` with lane `lane` (taken modulo the lane count) replaced by `x`, all
// in vector registers: a lane stored in memory and the v128 loaded whole
// right after would wait for the store.
template <class V, class T>
V with_lane(V v, V lanes, uint32_t lane, T x) {
    const V m = V(lanes == (V{} + T(lane & (sizeof(V) / sizeof(T) - 1))));
    return (v & ~m) | ((V{} + x) & m);
}

// A v128 from its two slots, and into them: frame slots are 8-byte aligned.
template <class V>
V get(const uint64_t* p) {
    V v;
    std::memcpy(&v, p, 16);
    return v;
}
template <class V>
void put(uint64_t* p, const V& v) {
    std::memcpy(p, &v, 16);
}

void unary(uint32_t sub, uint64_t* d, const uint64_t* a);
void binary(uint32_t sub, uint64_t* d, const uint64_t* a, const uint64_t* b);
void bitselect(uint64_t* d, const uint64_t* a, const uint64_t* b, const uint64_t* c);
[[nodiscard]] uint32_t test(uint32_t sub, const uint64_t* a);
void shift(uint32_t sub, uint64_t* d, const uint64_t* a, uint32_t count);
// `lanes`: four words of four lane indices each, lowest byte first.
void shuffle(uint64_t* d, const uint64_t* a, const uint64_t* b, const uint32_t* lanes);
// `at` is the effective address: the i32 address plus the offset.
[[nodiscard]] bool load(uint32_t sub, uint64_t* d, const uint8_t* mem, uint64_t size, uint64_t at);
// Makes each NaN lane the canonical NaN.
void canon_f32x4(uint64_t* d);
void canon_f64x2(uint64_t* d);

} // namespace wasm::simd
