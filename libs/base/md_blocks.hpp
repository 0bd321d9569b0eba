#pragma once
// The block walk SHA-1 and SHA-256 share: whole 64-byte blocks of the input,
// then the rest with a one bit, zeros and the length in bits (big-endian),
// which makes one final block or two.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace base::detail {

// `compress(data, blocks)` takes a run of whole 64-byte blocks.
template <class Compress>
void for_each_padded_block(std::span<const std::uint8_t> bytes, Compress&& compress) {
    const std::size_t whole = bytes.size() / 64;
    if (whole > 0) compress(bytes.data(), whole);

    std::array<std::uint8_t, 128> tail{};
    const std::size_t rest = bytes.size() - whole * 64;
    if (rest > 0) std::memcpy(tail.data(), bytes.data() + whole * 64, rest);
    tail[rest] = 0x80;
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (std::size_t i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    compress(tail.data(), tail_size / 64);
}

} // namespace base::detail
