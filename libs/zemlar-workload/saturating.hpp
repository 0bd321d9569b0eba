#pragma once
// Counters that stop at their ceiling instead of wrapping round to small.

#include <cstdint>
#include <limits>

namespace zemlar_workload {

[[nodiscard]] constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

[[nodiscard]] constexpr uint64_t saturating_mul(uint64_t a, uint64_t b) {
    return b != 0 && a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max() : a * b;
}

} // namespace zemlar_workload
