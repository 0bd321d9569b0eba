#pragma once
// GHASH, the polynomial hash over GF(2^128) of GCM, of one byte string
// under a secret key: a message authentication code once its result is
// masked with a pad used for that message only. Fed in any pieces; runs
// on the processor's carry-less multiply where it has one (several GB/s).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace base {

using Block128 = std::array<std::uint8_t, 16>;

namespace detail {
// The fastest way to multiply that the processor has, or at most 128 bits
// of carry-less multiply, or none: the fastest unless a test asks.
enum class GhashKernel { fastest, clmul, portable };
} // namespace detail

class Ghash {
  public:
    explicit Ghash(const Block128& key, detail::GhashKernel kernel = detail::GhashKernel::fastest);
    // Blocks the carry-less kernel multiplies between two reductions: at
    // eight the multiplier sat idle while each reduction waited on the
    // last; sixteen keep it busy through that wait.
    static constexpr std::size_t kPowers = 16;

    void update(std::span<const std::uint8_t> bytes);
    // The hash of everything fed, zero-padded to whole blocks and followed
    // by its length in bits, as GCM hashes its associated data.
    [[nodiscard]] Block128 finish();

    enum class Kernel { portable, clmul, wide };

  private:
    // Whole blocks, each multiplied into m_sum.
    void blocks(const std::uint8_t* data, std::size_t count);

    Kernel m_kernel;
    // The key and its powers up to kPowers, as the carry-less kernel keeps them.
    alignas(16) std::array<std::uint8_t, 16 * kPowers> m_powers{};
    alignas(16) Block128 m_sum{};
    Block128 m_key{};
    Block128 m_partial{};
    std::size_t m_partial_size = 0;
    std::uint64_t m_length = 0;
};

} // namespace base
