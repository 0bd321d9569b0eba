#pragma once
// SHA-256's compression over runs of 64-byte blocks: a portable form and,
// where the processor has SHA instructions, one that uses them (output ids
// hash every byte a shell prints, so this runs at flood rate).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/sha256.hpp"

namespace base::detail {

using Sha256State = std::array<std::uint32_t, 8>;
using Sha256Blocks = void (*)(Sha256State&, const std::uint8_t*, std::size_t blocks);

void sha256_blocks_portable(Sha256State& h, const std::uint8_t* data, std::size_t blocks);

// The fastest form this processor runs.
[[nodiscard]] Sha256Blocks fastest_sha256_blocks();

[[nodiscard]] Sha256 sha256_using(Sha256Blocks blocks, std::span<const std::uint8_t> bytes);

} // namespace base::detail
