#pragma once
// Bytes from the kernel's random pool.

#include "base/error.hpp"

#include <cstdint>
#include <span>

namespace base {

// Fills every byte, waiting only while the pool is seeded at boot; a
// sentence when the kernel gives none.
[[nodiscard]] Result<void> fill_random(std::span<std::uint8_t> out);

} // namespace base
