#pragma once
// SipHash-1-3 (64-bit output), used for the engine fingerprint and to check
// serialised modules for damage.

#include <cstddef>
#include <cstdint>
#include <span>

namespace wasm {

[[nodiscard]] uint64_t siphash13(std::span<const std::byte> data, uint64_t k0 = 0, uint64_t k1 = 0);

} // namespace wasm
