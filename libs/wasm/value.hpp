#pragma once
// A typed WebAssembly value as the host sees it.

#include "wasm/types.hpp"

#include <bit>
#include <cstdint>

namespace wasm {

struct Value {
    ValType type = ValType::I32;
    // i32/f32: the low 32 bits; i64/f64: all 64; funcref: the function
    // (0 = null); externref: the host's value (0 = null).
    uint64_t bits = 0;

    static Value i32(int32_t v) { return {ValType::I32, uint32_t(v)}; }
    static Value i64(int64_t v) { return {ValType::I64, uint64_t(v)}; }
    static Value f32(float v) { return {ValType::F32, std::bit_cast<uint32_t>(v)}; }
    static Value f64(double v) { return {ValType::F64, std::bit_cast<uint64_t>(v)}; }
    static Value null(ValType t) { return {t, 0}; }
    static Value externref(uint64_t host_value) { return {ValType::ExternRef, host_value}; }

    [[nodiscard]] int32_t as_i32() const { return int32_t(uint32_t(bits)); }
    [[nodiscard]] int64_t as_i64() const { return int64_t(bits); }
    [[nodiscard]] float as_f32() const { return std::bit_cast<float>(uint32_t(bits)); }
    [[nodiscard]] double as_f64() const { return std::bit_cast<double>(bits); }
    [[nodiscard]] bool is_null() const { return bits == 0; }
    friend bool operator==(const Value&, const Value&) = default;
};

} // namespace wasm
