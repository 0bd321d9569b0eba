#pragma once
// Bytes from the kernel's random source. A crypto library's generator would
// do too, but OpenSSL's first use reads its configuration and loads its
// providers: milliseconds and megabytes at start-up for a tab's key.

#include "base/error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tallowin::platform {

// Fills `out`; fails only when the kernel's source cannot be read.
[[nodiscard]] base::Result<void> random_bytes(std::span<std::byte> out);

// A fresh random version-4 UUID. Ids cannot be made without a random source,
// so a kernel that cannot give one ends the program.
[[nodiscard]] std::array<std::uint8_t, 16> random_uuid_v4();

} // namespace tallowin::platform
