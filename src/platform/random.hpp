#pragma once
// Bytes from the kernel's random source. A crypto library's generator would
// do too, but OpenSSL's first use reads its configuration and loads its
// providers: milliseconds and megabytes at start-up for a tab's key.

#include "base/error.hpp"

#include <cstddef>
#include <span>

namespace tallowin::platform {

// Fills `out`; fails only when the kernel's source cannot be read.
[[nodiscard]] base::Result<void> random_bytes(std::span<std::byte> out);

} // namespace tallowin::platform
