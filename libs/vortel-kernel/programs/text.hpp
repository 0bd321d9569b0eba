#pragma once
// Text helpers of the kernel's program files: squeezing a value down to its
// visible characters, and SHA-256 fed piece by piece.

#include "base/sha256.hpp"
#include "base/sha256_blocks.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vortel_kernel::programs {

namespace text {
// Drops white space, control characters and commas; keeps every other character.
[[nodiscard]] std::string squeeze(std::string_view value);
} // namespace text

// SHA-256 over bytes given in pieces, on the processor's fastest block function.
class Sha256 {
  public:
    Sha256();
    Sha256& update(std::span<const std::uint8_t> bytes);
    Sha256& update(std::string_view bytes);
    // The digest of everything given; the hasher is spent afterwards.
    [[nodiscard]] base::Sha256 finish();

  private:
    base::detail::Sha256Blocks blocks_;
    base::detail::Sha256State state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace vortel_kernel::programs
