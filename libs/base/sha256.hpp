#pragma once
// SHA-256 of a byte string, for content ids and digests. Kept here instead of
// calling the crypto library so that hashing the first prompt does not load
// and initialise that library's algorithm tables in every window.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

using Sha256 = std::array<std::uint8_t, 32>;

[[nodiscard]] Sha256 sha256(std::span<const std::uint8_t> bytes);
[[nodiscard]] Sha256 sha256(std::string_view bytes);
// The same of the pieces one after the other, without joining them.
[[nodiscard]] Sha256 sha256(std::span<const std::span<const std::uint8_t>> pieces);

// HMAC-SHA-256 (RFC 2104) of `data` under `key`.
[[nodiscard]] Sha256 hmac_sha256(std::string_view key, std::string_view data);
// The same of the pieces one after the other, without joining them.
[[nodiscard]] Sha256 hmac_sha256(std::string_view key, std::span<const std::string_view> pieces);

// The digest's first `bytes` bytes (all of it by default) as lower-case hex.
[[nodiscard]] std::string hex(const Sha256& digest, std::size_t bytes = 32);

} // namespace base
