/*
 * Computes SHA-256 and HMAC-SHA-256 by running 64-byte blocks through a compression routine
 * reached by a function pointer. A message in one piece goes through `sha256_using`; one in
 * several pieces goes through `Stream`, which carries a part block over from one piece to the
 * next. Both start from `kInitial`, change the eight state words in place and end in `digest_of`.
 * The two routines must therefore take and leave the state in the same word order, whatever layout
 * they use inside.
 */
#include "base/sha256.hpp"

#include "base/md_blocks.hpp"
#include "base/sha256_blocks.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace base {
namespace {

// Both routines read this table, and the x86 one loads four entries at a time from `&kRound[4 *
// g]`, so the entries must stay contiguous and in round order.
constexpr std::array<std::uint32_t, 64> kRound{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

using State = detail::Sha256State;

void compress(State& h, const std::uint8_t* block) {
    // The first 16 words are the block read big-endian, whatever the machine's own order: the
    // bytes 61 62 63 80 give 0x61626380. The other 48 are derived from them.
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i)
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The binding copies `h`, so the rounds leave it untouched and it can be added back at the
    // end. The eighth word is called `k` because `h` is already the state.
    auto [a, b, c, d, e, f, g, k] = h;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t t1 =
            k + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The words move down from last to first, so each takes its neighbour's value from before
        // this round. Assigning `a` or `e` any earlier would feed new values into the words below.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const State add{a, b, c, d, e, f, g, k};
    for (std::size_t i = 0; i < 8; ++i) h[i] += add[i];
}

#if defined(__x86_64__)
// Both halves of the state go through the rounds as ABEF and CDGH, the order
// the SHA instructions take them in.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_blocks_x86(State& h, const std::uint8_t* data,
                                                                   std::size_t blocks) {
    // Reverses the bytes inside each 32-bit lane: result byte 0 comes from byte 3, byte 4 from
    // byte 7, which makes the big-endian message words native.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // From the lowest lane up, `swapped` is b a d c and `cdgh` is at first h g f e. The align then
    // takes f e b a, and the blend leaves h g d c. The align must come first, because the blend
    // overwrites the f and e it needs.
    __m128i swapped = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0])), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4])), 0x1B);
    __m128i abef = _mm_alignr_epi8(swapped, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, swapped, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i m[4];  // std::array drops __m128i's alignment attribute
        for (std::size_t i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
#pragma GCC unroll 16
        // Each pass does four rounds, 16 passes making 64, and `m` is a ring holding the latest 16
        // schedule words.
        for (std::size_t g = 0; g < 16; ++g) {
            const __m128i wk =
                _mm_add_epi32(m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
            // One instruction does two rounds with the low two words of `wk` and returns the new
            // ABEF, while the old ABEF becomes the new CDGH. So the two variables swap roles here
            // and swap back on the next line, where the shuffle brings the upper two words down.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
            // Pass 0 makes words 16 to 19 and pass 11 makes words 60 to 63, so the last four
            // passes have nothing left to extend.
            if (g < 12) {
                // The schedule's next four words replace the four just used.
                const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(m[g & 3], m[(g + 1) & 3]),
                                                  _mm_alignr_epi8(m[(g + 3) & 3], m[(g + 2) & 3], 4));
                // `sum` holds the terms from 16, 15 and 7 words back; in pass 0 the align picks
                // words 9 to 12 for the last of these. This step adds the term from two words
                // back, which for the upper two lanes are words it has just made.
                m[g & 3] = _mm_sha256msg2_epu32(sum, m[(g + 3) & 3]);
            }
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    // Undoes the layout set up before the loop, so that `h` is again a to h in memory order, as
    // `digest_of` and the portable routine expect.
    swapped = _mm_shuffle_epi32(abef, 0x1B);
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), _mm_blend_epi16(swapped, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), _mm_alignr_epi8(cdgh, swapped, 8));
}

// Tests each of the three features named in the target attribute of `sha256_blocks_x86`, since
// running it without one of them would be an illegal instruction. A processor that lacks a queried
// CPUID leaf counts as having no support.
bool cpu_has_sha_instructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_SHA) != 0;
}
#endif

constexpr State kInitial{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Writes each word high byte first: 0x6a09e667 becomes 6a 09 e6 67.
Sha256 digest_of(const State& h) {
    Sha256 out{};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return out;
}

// A digest of bytes that come in pieces, none of them copied but a last
// part block.
class Stream {
public:
    explicit Stream(detail::Sha256Blocks blocks) : m_blocks(blocks) {}
    // Tops up a held part block first, then compresses whole blocks straight from the caller's
    // memory, then keeps the rest. With nothing held, 70 bytes compress 64 and hold 6; 60 more
    // fill that block with 58 and hold 2.
    void update(std::span<const std::uint8_t> bytes) {
        const std::uint8_t* p = bytes.data();
        std::size_t n = bytes.size();
        m_total += n;
        if (m_held > 0) {
            const std::size_t take = std::min(n, m_block.size() - m_held);
            std::memcpy(m_block.data() + m_held, p, take);
            m_held += take, p += take, n -= take;
            // Still short of a block: going on would reach `m_held = n` with `n` at 0 and forget
            // the bytes just held.
            if (m_held < m_block.size()) return;
            m_blocks(m_h, m_block.data(), 1);
            m_held = 0;
        }
        if (n >= 64) {
            m_blocks(m_h, p, n / 64);
            p += n / 64 * 64;
            n %= 64;
        }
        if (n > 0) std::memcpy(m_block.data(), p, n);
        m_held = n;
    }
    // The padded tail is compressed into `m_h` itself, so call this once, after the last `update`.
    [[nodiscard]] Sha256 finish() {
        detail::compress_padded_tail(m_block.data(), m_held, m_total,
                                     [&](const std::uint8_t* data, std::size_t count) { m_blocks(m_h, data, count); });
        return digest_of(m_h);
    }

private:
    detail::Sha256Blocks m_blocks;
    State m_h = kInitial;
    std::array<std::uint8_t, 64> m_block{};
    // Stays between 0 and 63 from one `update` to the next, since a full block is compressed at
    // once.
    std::size_t m_held = 0;
    std::uint64_t m_total = 0;
};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The static is set on the first call, under the language's own guard against concurrent
// initialisation, so the processor is queried once and not for every hash.
detail::Sha256Blocks fastest() {
    static const detail::Sha256Blocks blocks = detail::fastest_sha256_blocks();
    return blocks;
}

} // namespace

namespace detail {

void sha256_blocks_portable(Sha256State& h, const std::uint8_t* data, std::size_t blocks) {
    for (std::size_t i = 0; i < blocks; ++i) compress(h, data + 64 * i);
}

Sha256Blocks fastest_sha256_blocks() {
#if defined(__x86_64__)
    if (cpu_has_sha_instructions()) return sha256_blocks_x86;
#endif
    return sha256_blocks_portable;
}

Sha256 sha256_using(Sha256Blocks blocks, std::span<const std::uint8_t> bytes) {
    State h = kInitial;
    for_each_padded_block(bytes, [&](const std::uint8_t* data, std::size_t count) { blocks(h, data, count); });
    return digest_of(h);
}

} // namespace detail

Sha256 sha256(std::span<const std::uint8_t> bytes) { return detail::sha256_using(fastest(), bytes); }

Sha256 sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Where the pieces are split does not affect the result: "ab" and "c" hash as "abc", and an empty
// list hashes as the empty message.
Sha256 sha256(std::span<const std::span<const std::uint8_t>> pieces) {
    Stream stream(fastest());
    for (std::span<const std::uint8_t> piece : pieces)
        stream.update(piece);
    return stream.finish();
}

Sha256 hmac_sha256(std::string_view key, std::string_view data) { return hmac_sha256(key, std::span(&data, 1)); }

Sha256 hmac_sha256(std::string_view key, std::span<const std::string_view> pieces) {
    std::array<std::uint8_t, 64> block{};
    // A key over 64 bytes is replaced by its 32-byte digest, while one of exactly 64 is used as it
    // is. Shorter contents leave zeros up to the block's end, as HMAC requires.
    if (key.size() > block.size()) {
        const Sha256 short_key = sha256(key);
        std::copy(short_key.begin(), short_key.end(), block.begin());
    } else {
        std::memcpy(block.data(), key.data(), key.size());
    }
    std::array<std::uint8_t, 64> inner_pad{}, outer_pad{};
    for (std::size_t i = 0; i < block.size(); ++i) {
        inner_pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x36);
        outer_pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x5c);
    }
    Stream inner(fastest());
    inner.update(inner_pad);
    for (std::string_view piece : pieces) inner.update(bytes_of(piece));
    const Sha256 inner_digest = inner.finish();
    // The outer hash covers its own pad and then the inner digest, so the inner stream has to be
    // finished first.
    Stream outer(fastest());
    outer.update(outer_pad);
    outer.update(inner_digest);
    return outer.finish();
}

std::string hex(const Sha256& digest, std::size_t bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Asking for more than the digest holds gives all 64 digits; asking for 4 bytes gives 8
    // digits, and 0 gives an empty string.
    bytes = std::min(bytes, digest.size());
    out.reserve(bytes * 2);
    for (std::size_t i = 0; i < bytes; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

} // namespace base
