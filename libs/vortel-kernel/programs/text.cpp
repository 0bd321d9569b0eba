/*
 * Strips a value down to its visible characters, and computes SHA-256 over input that arrives in
 * pieces. The hasher runs full 64-byte blocks through the block function picked at construction
 * and holds the rest, fewer than 64 bytes, in its buffer. Between calls the state therefore covers
 * a multiple of 64 bytes, and finish pads what is held and writes out the digest.
 */
#include "vortel-kernel/programs/text.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cstring>

namespace vortel_kernel::programs {

namespace text {
std::string squeeze(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t at = 0; at < value.size();) {
        const auto c = base::decode_utf8(value, at);
        const bool control = c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F);
        if (!control && c.cp != U',' && !base::is_white_space(c.cp)) out.append(value.substr(at, c.length));
        at += c.length;
    }
    return out;
}
} // namespace text

Sha256::Sha256()
    : blocks_(base::detail::fastest_sha256_blocks()),
      state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

Sha256& Sha256::update(std::string_view bytes) {
    return update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256& Sha256::update(std::span<const std::uint8_t> bytes) {
    total_ += bytes.size();
    // A started block is filled first, because blocks must be hashed in input order: with 60 bytes
    // held and 10 given, 4 complete the block and the other 6 are held for later.
    if (buffered_ > 0) {
        const auto take = std::min(bytes.size(), buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, bytes.data(), take);
        buffered_ += take;
        bytes = bytes.subspan(take);
        if (buffered_ < buffer_.size()) return *this;
        blocks_(state_, buffer_.data(), 1);
        buffered_ = 0;
    }
    const auto whole = bytes.size() / 64;
    if (whole > 0) blocks_(state_, bytes.data(), whole);
    bytes = bytes.subspan(whole * 64);
    std::memcpy(buffer_.data(), bytes.data(), bytes.size());
    buffered_ = bytes.size();
    return *this;
}

base::Sha256 Sha256::finish() {
    const std::uint64_t bits = total_ * 8;
    std::array<std::uint8_t, 128> tail{};
    std::memcpy(tail.data(), buffer_.data(), buffered_);
    tail[buffered_] = 0x80;
    // The length needs 8 bytes after the 0x80: a second block when fewer remain.
    const std::size_t length = buffered_ + 9 <= 64 ? 64 : 128;
    // Writes the bit count big-endian, its lowest byte last. With 55 bytes held one block is
    // enough (55 + 9 = 64); with 56 the count ends at byte 127 of two.
    for (std::size_t i = 0; i < 8; ++i) tail[length - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    blocks_(state_, tail.data(), length / 64);
    base::Sha256 out{};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    return out;
}

} // namespace vortel_kernel::programs
