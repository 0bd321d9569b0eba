#pragma once
// A typed WebAssembly value as the host sees it.

#include "wasm/types.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace wasm {

struct Value {
    ValType type = ValType::I32;
    // i32/f32: the low 32 bits; i64/f64: all 64; funcref: the function
    // (0 = null); externref: the host's value (0 = null); v128: the low 8 bytes.
    uint64_t bits = 0;
    // v128: the high 8 bytes (lanes in little-endian order, as in memory).
    uint64_t hi = 0;

    static Value i32(int32_t v) { return {ValType::I32, uint32_t(v)}; }
    static Value i64(int64_t v) { return {ValType::I64, uint64_t(v)}; }
    static Value f32(float v) { return {ValType::F32, std::bit_cast<uint32_t>(v)}; }
    static Value f64(double v) { return {ValType::F64, std::bit_cast<uint64_t>(v)}; }
    static Value null(ValType t) { return {t, 0}; }
    static Value externref(uint64_t host_value) { return {ValType::ExternRef, host_value}; }
    static Value v128(const std::array<uint8_t, 16>& bytes) {
        Value v{ValType::V128};
        std::memcpy(&v.bits, bytes.data(), 8);
        std::memcpy(&v.hi, bytes.data() + 8, 8);
        return v;
    }

    [[nodiscard]] int32_t as_i32() const { return int32_t(uint32_t(bits)); }
    [[nodiscard]] int64_t as_i64() const { return int64_t(bits); }
    [[nodiscard]] float as_f32() const { return std::bit_cast<float>(uint32_t(bits)); }
    [[nodiscard]] double as_f64() const { return std::bit_cast<double>(bits); }
    [[nodiscard]] bool is_null() const { return bits == 0; }
    [[nodiscard]] std::array<uint8_t, 16> as_v128() const {
        std::array<uint8_t, 16> b;
        std::memcpy(b.data(), &bits, 8);
        std::memcpy(b.data() + 8, &hi, 8);
        return b;
    }
    // Lane `i` of a v128 read as `T` (uint8_t to uint64_t, float, double).
    template <class T>
    [[nodiscard]] T lane(size_t i) const {
        T t;
        std::memcpy(&t, as_v128().data() + i * sizeof(T), sizeof(T));
        return t;
    }
    friend bool operator==(const Value&, const Value&) = default;
};

} // namespace wasm
