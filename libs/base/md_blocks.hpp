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

// The last bytes of a message of `total` bytes, fewer than 64, with the one
// bit, zeros and the length: one final block or two for `compress`.
template <class Compress>
void compress_padded_tail(const std::uint8_t* rest, std::size_t rest_size, std::uint64_t total, Compress&& compress) {
    std::array<std::uint8_t, 128> tail{};
    if (rest_size > 0) std::memcpy(tail.data(), rest, rest_size);
    tail[rest_size] = 0x80;
    const std::size_t tail_size = rest_size < 56 ? 64 : 128;
    const std::uint64_t bits = total * 8;
    for (std::size_t i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    compress(tail.data(), tail_size / 64);
}

// `compress(data, blocks)` takes a run of whole 64-byte blocks.
template <class Compress>
void for_each_padded_block(std::span<const std::uint8_t> bytes, Compress&& compress) {
    const std::size_t whole = bytes.size() / 64;
    if (whole > 0) compress(bytes.data(), whole);
    compress_padded_tail(bytes.data() + whole * 64, bytes.size() - whole * 64, bytes.size(), compress);
}

} // namespace base::detail
