#pragma once
// Test helper: whether two v128s are the same but for the payloads of NaN
// lanes, all f32 lanes or all f64 lanes. NaN payloads are the host's
// choice, so two runs of the same code may differ in them alone.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace wasm::test {

inline bool v128_same_but_nan_payloads(uint64_t a_lo, uint64_t a_hi, uint64_t b_lo, uint64_t b_hi) {
    const uint64_t a[2] = {a_lo, a_hi}, b[2] = {b_lo, b_hi};
    auto lanes_alike = [&](int bytes) {
        for (int at = 0; at < 16; at += bytes) {
            uint64_t x = 0, y = 0;
            std::memcpy(&x, reinterpret_cast<const uint8_t*>(a) + at, size_t(bytes));
            std::memcpy(&y, reinterpret_cast<const uint8_t*>(b) + at, size_t(bytes));
            if (x == y) continue;
            auto nan = [&](uint64_t v) {
                if (bytes == 8) return std::isnan(std::bit_cast<double>(v));
                return std::isnan(std::bit_cast<float>(uint32_t(v)));
            };
            if (!nan(x) || !nan(y)) return false;
        }
        return true;
    };
    return lanes_alike(4) || lanes_alike(8);
}

} // namespace wasm::test
