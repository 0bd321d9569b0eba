#pragma once
// The out-of-line parts of instructions: float rules, conversions and the
// bulk memory and table operations. Each bulk operation checks its whole
// range before touching anything and answers false when it is out of bounds.

#include "wasm/runtime.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace wasm::ops {

inline float f32_of(uint64_t v) { return std::bit_cast<float>(uint32_t(v)); }
inline double f64_of(uint64_t v) { return std::bit_cast<double>(v); }
inline uint32_t bits32(float f) { return std::bit_cast<uint32_t>(f); }
inline uint64_t bits64(double d) { return std::bit_cast<uint64_t>(d); }

inline uint32_t canon32(uint32_t v) { return std::isnan(f32_of(v)) ? 0x7FC00000u : v; }
inline uint64_t canon64(uint64_t v) { return std::isnan(f64_of(v)) ? 0x7FF8000000000000ull : v; }

template <class F>
F fmin(F a, F b) {
    if (a != a || b != b) return a + b; // a quiet NaN
    if (a == b) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}
template <class F>
F fmax(F a, F b) {
    if (a != a || b != b) return a + b;
    if (a == b) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}

// Rounding keeps a signalling NaN as it is in libm; wasm wants it quiet.
template <class F>
F quiet(F x, F rounded) { return x != x ? x + x : rounded; }

// Whether trunc(x) fits T (x is not NaN).
template <class T>
bool in_range(double x) {
    if constexpr (std::is_same_v<T, int32_t>) return x > -2147483649.0 && x < 2147483648.0;
    else if constexpr (std::is_same_v<T, uint32_t>) return x > -1.0 && x < 4294967296.0;
    else if constexpr (std::is_same_v<T, int64_t>) return x >= -9223372036854775808.0 && x < 9223372036854775808.0;
    else return x > -1.0 && x < 18446744073709551616.0;
}

template <class T>
T sat(double x) {
    if (x != x) return 0;
    if (in_range<T>(x)) return T(x);
    return x < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

inline bool memory_fill(MemoryInst& m, uint32_t d, uint8_t v, uint32_t n) {
    if (uint64_t(d) + n > m.size()) return false;
    if (n) std::memset(m.data() + d, v, n);
    return true;
}

inline bool memory_copy(MemoryInst& m, uint32_t d, uint32_t s, uint32_t n) {
    if (uint64_t(d) + n > m.size() || uint64_t(s) + n > m.size()) return false;
    if (n) std::memmove(m.data() + d, m.data() + s, n);
    return true;
}

bool memory_init(InstanceData& inst, uint32_t seg, uint32_t d, uint32_t s, uint32_t n);

inline bool table_fill(TableInst& t, uint32_t i, uint64_t v, uint32_t n) {
    if (uint64_t(i) + n > t.elems.size()) return false;
    for (uint32_t k = 0; k < n; ++k) t.elems[i + k] = v;
    return true;
}

inline bool table_copy(TableInst& dst, TableInst& src, uint32_t d, uint32_t s, uint32_t n) {
    if (uint64_t(d) + n > dst.elems.size() || uint64_t(s) + n > src.elems.size()) return false;
    if (n) std::memmove(dst.elems.data() + d, src.elems.data() + s, size_t(n) * sizeof(uint64_t));
    return true;
}

inline bool table_init(InstanceData& inst, uint32_t seg, TableInst& t, uint32_t d, uint32_t s, uint32_t n) {
    const std::vector<uint64_t>& e = inst.elems[seg];
    if (uint64_t(s) + n > e.size() || uint64_t(d) + n > t.elems.size()) return false;
    if (n) std::memcpy(t.elems.data() + d, e.data() + s, size_t(n) * sizeof(uint64_t));
    return true;
}

} // namespace wasm::ops
