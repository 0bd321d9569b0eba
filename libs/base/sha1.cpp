/*
 * Computes the SHA-1 digest of a byte string as 40 lowercase hex digits. The shared block walk
 * pads the input and hands over runs of 64-byte blocks; each block is folded into one five-word
 * state, so they must be taken in order.
 */
#include "base/sha1.hpp"

#include "base/md_blocks.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace base {
namespace {

using Sha1State = std::array<std::uint32_t, 5>;

void sha1_compress(Sha1State& h, const std::uint8_t* block) {
    std::array<std::uint32_t, 80> w{};
    for (std::size_t i = 0; i < 16; ++i)
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    // Each later word mixes four earlier ones, so they are filled in ascending order; word 16
    // reads words 13, 8, 2 and 0.
    for (std::size_t i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    auto [a, b, c, d, e] = h;
    for (std::size_t i = 0; i < 80; ++i) {
        std::uint32_t f = 0, k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        const std::uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

} // namespace

std::string sha1_hex(std::string_view bytes) {
    Sha1State h{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    // The lambda runs once or twice: for the whole blocks, if there are some, then for the padded
    // tail. The state is captured by reference to carry over.
    detail::for_each_padded_block(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                  [&](const std::uint8_t* data, std::size_t blocks) {
                                      for (std::size_t i = 0; i < blocks; ++i)
                                          sha1_compress(h, data + 64 * i);
                                  });

    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(40);
    // Highest four bits first, keeping leading zeros, so each word gives eight digits.
    for (const std::uint32_t word : h)
        for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(word >> shift) & 0xF];
    return out;
}

} // namespace base
