#include "base/ghash.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace base {
namespace {

constexpr std::size_t kPowers = Ghash::kPowers;

// A block as GCM reads it: byte 0's top bit is the polynomial's lowest term.
struct Wide {
    std::uint64_t hi, lo;
};

Wide load_be(const std::uint8_t* p) {
    Wide w{0, 0};
    for (int i = 0; i < 8; ++i) {
        w.hi = w.hi << 8 | p[i];
        w.lo = w.lo << 8 | p[8 + i];
    }
    return w;
}

void store_be(Wide w, std::uint8_t* p) {
    for (int i = 7; i >= 0; --i, w.hi >>= 8, w.lo >>= 8) {
        p[i] = std::uint8_t(w.hi);
        p[8 + i] = std::uint8_t(w.lo);
    }
}

// Bit by bit, without branches on the key or the data.
Wide multiply_portable(Wide x, Wide y) {
    Wide z{0, 0};
    for (int i = 0; i < 128; ++i) {
        const std::uint64_t bit = i < 64 ? x.hi >> (63 - i) & 1 : x.lo >> (127 - i) & 1;
        z.hi ^= y.hi & (0 - bit);
        z.lo ^= y.lo & (0 - bit);
        const std::uint64_t carry = y.lo & 1;
        y.lo = y.lo >> 1 | y.hi << 63;
        y.hi = y.hi >> 1 ^ (0xE100000000000000ULL & (0 - carry));
    }
    return z;
}

#if defined(__x86_64__)
// The carry-less kernel keeps each block byte-reversed, so that the
// polynomial's bits run in register order but one place off, which the
// reduction's shift puts right (Gueron and Kounavis, Intel, 2010).
// Helpers inline into the kernels, which the target attribute would otherwise stop.
#define GHASH_KERNEL __attribute__((target("pclmul,sse4.1,ssse3")))
#define GHASH_INLINE __attribute__((target("pclmul,sse4.1,ssse3"), always_inline)) inline

GHASH_INLINE __m128i reversed(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

GHASH_INLINE __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The 256-bit carry-less product, added into lo and hi.
GHASH_INLINE void multiply_into(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
    const __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01));
    lo = _mm_xor_si128(lo, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x00), _mm_slli_si128(mid, 8)));
    hi = _mm_xor_si128(hi, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x11), _mm_srli_si128(mid, 8)));
}

// A product (or a sum of them) shifted one place and reduced modulo
// x^128 + x^7 + x^2 + x + 1.
GHASH_INLINE __m128i reduce(__m128i lo, __m128i hi) {
    __m128i carry_lo = _mm_srli_epi32(lo, 31), carry_hi = _mm_srli_epi32(hi, 31);
    lo = _mm_slli_epi32(lo, 1);
    hi = _mm_slli_epi32(hi, 1);
    const __m128i across = _mm_srli_si128(carry_lo, 12);
    carry_hi = _mm_slli_si128(carry_hi, 4);
    carry_lo = _mm_slli_si128(carry_lo, 4);
    lo = _mm_or_si128(lo, carry_lo);
    hi = _mm_or_si128(_mm_or_si128(hi, carry_hi), across);
    __m128i fold = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)), _mm_slli_epi32(lo, 25));
    const __m128i fold_out = _mm_srli_si128(fold, 4);
    fold = _mm_slli_si128(fold, 12);
    lo = _mm_xor_si128(lo, fold);
    __m128i back = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)), _mm_srli_epi32(lo, 7));
    back = _mm_xor_si128(back, fold_out);
    lo = _mm_xor_si128(lo, back);
    return _mm_xor_si128(hi, lo);
}

GHASH_INLINE __m128i multiply(__m128i a, __m128i b) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    multiply_into(a, b, lo, hi);
    return reduce(lo, hi);
}

GHASH_KERNEL void powers_clmul(const Block128& key, std::uint8_t* out) {
    const __m128i h = reversed(load(key.data()));
    __m128i power = h;
    for (std::size_t i = 0; i < kPowers; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), power);
        power = multiply(power, h);
    }
}

// Both halves of a block added, in its low half: Karatsuba's third factor.
GHASH_INLINE __m128i folded(__m128i x) { return _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4E)); }

// Sixteen blocks at a time take one reduction, and their products no result
// of each other: (s + x1)h^16 + x2 h^15 + ... + x16 h. Each product takes three
// carry-less multiplies, not four.
GHASH_KERNEL void blocks_clmul(std::uint8_t* sum_bytes, const std::uint8_t* powers, const std::uint8_t* data,
                               std::size_t count) {
    __m128i h[kPowers], h_folded[kPowers];
    for (std::size_t i = 0; i < kPowers; ++i) {
        h[i] = load(powers + 16 * i);
        h_folded[i] = folded(h[i]);
    }
    __m128i sum = load(sum_bytes);
    for (; count >= kPowers; count -= kPowers, data += 16 * kPowers) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kPowers; ++i) {
            __m128i x = reversed(load(data + 16 * i));
            if (i == 0) x = _mm_xor_si128(x, sum);
            const __m128i& power = h[kPowers - 1 - i];
            lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(x, power, 0x00));
            hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(x, power, 0x11));
            mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(folded(x), h_folded[kPowers - 1 - i], 0x00));
        }
        mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
        sum = reduce(_mm_xor_si128(lo, _mm_slli_si128(mid, 8)), _mm_xor_si128(hi, _mm_srli_si128(mid, 8)));
    }
    for (; count > 0; --count, data += 16)
        sum = multiply(_mm_xor_si128(sum, reversed(load(data))), h[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum_bytes), sum);
}

// The same sixteen blocks as eight pairs, each pair multiplied in one go by
// the processor's 256-bit carry-less multiply, then the two halves added.
#define GHASH_WIDE __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1,ssse3")))
#define GHASH_WIDE_INLINE __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1,ssse3"), always_inline)) inline

GHASH_WIDE_INLINE __m256i folded_pair(__m256i x) { return _mm256_xor_si256(x, _mm256_shuffle_epi32(x, 0x4E)); }

GHASH_WIDE_INLINE __m128i halves_added(__m256i x) {
    return _mm_xor_si128(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
}

GHASH_WIDE void blocks_wide(std::uint8_t* sum_bytes, const std::uint8_t* powers, const std::uint8_t* data,
                            std::size_t count) {
    const __m256i reverse = _mm256_broadcastsi128_si256(
        _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    // Pair i holds h^(16-2i) and h^(15-2i): the powers of its first and second block.
    __m256i h[kPowers / 2], h_folded[kPowers / 2];
    for (std::size_t i = 0; i < kPowers / 2; ++i) {
        h[i] = _mm256_set_m128i(load(powers + 16 * (kPowers - 2 - 2 * i)), load(powers + 16 * (kPowers - 1 - 2 * i)));
        h_folded[i] = folded_pair(h[i]);
    }
    __m128i sum = load(sum_bytes);
    for (; count >= kPowers; count -= kPowers, data += 16 * kPowers) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256(), mid = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kPowers / 2; ++i) {
            __m256i x = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * i)), reverse);
            if (i == 0) x = _mm256_xor_si256(x, _mm256_zextsi128_si256(sum));
            lo = _mm256_xor_si256(lo, _mm256_clmulepi64_epi128(x, h[i], 0x00));
            hi = _mm256_xor_si256(hi, _mm256_clmulepi64_epi128(x, h[i], 0x11));
            mid = _mm256_xor_si256(mid, _mm256_clmulepi64_epi128(folded_pair(x), h_folded[i], 0x00));
        }
        const __m128i l = halves_added(lo), g = halves_added(hi);
        const __m128i m = _mm_xor_si128(halves_added(mid), _mm_xor_si128(l, g));
        sum = reduce(_mm_xor_si128(l, _mm_slli_si128(m, 8)), _mm_xor_si128(g, _mm_srli_si128(m, 8)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum_bytes), sum);
    // The last few blocks, fewer than sixteen.
    blocks_clmul(sum_bytes, powers, data, count);
}

GHASH_KERNEL void result_clmul(const std::uint8_t* sum, std::uint8_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), reversed(load(sum)));
}

// The fastest kernel this processor runs, no faster than `asked`.
Ghash::Kernel kernel_for(detail::GhashKernel asked) {
    __builtin_cpu_init();
    const bool has_clmul =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    if (asked == detail::GhashKernel::fastest && has_clmul && __builtin_cpu_supports("avx2") &&
        __builtin_cpu_supports("vpclmulqdq"))
        return Ghash::Kernel::wide;
    return asked != detail::GhashKernel::portable && has_clmul ? Ghash::Kernel::clmul : Ghash::Kernel::portable;
}
#else
Ghash::Kernel kernel_for(detail::GhashKernel) { return Ghash::Kernel::portable; }
#endif

} // namespace

Ghash::Ghash(const Block128& key, detail::GhashKernel kernel) : m_kernel(kernel_for(kernel)), m_key(key) {
#if defined(__x86_64__)
    if (m_kernel != Kernel::portable) powers_clmul(key, m_powers.data());
#endif
}

void Ghash::blocks(const std::uint8_t* data, std::size_t count) {
#if defined(__x86_64__)
    if (m_kernel == Kernel::wide) {
        blocks_wide(m_sum.data(), m_powers.data(), data, count);
        return;
    }
    if (m_kernel == Kernel::clmul) {
        blocks_clmul(m_sum.data(), m_powers.data(), data, count);
        return;
    }
#endif
    const Wide key = load_be(m_key.data());
    Wide sum = load_be(m_sum.data());
    for (; count > 0; --count, data += 16) {
        const Wide x = load_be(data);
        sum = multiply_portable({sum.hi ^ x.hi, sum.lo ^ x.lo}, key);
    }
    store_be(sum, m_sum.data());
}

void Ghash::update(std::span<const std::uint8_t> bytes) {
    m_length += bytes.size();
    if (m_partial_size > 0) {
        const std::size_t take = std::min(bytes.size(), m_partial.size() - m_partial_size);
        std::memcpy(m_partial.data() + m_partial_size, bytes.data(), take);
        m_partial_size += take;
        bytes = bytes.subspan(take);
        if (m_partial_size < m_partial.size()) return;
        blocks(m_partial.data(), 1);
        m_partial_size = 0;
    }
    const std::size_t whole = bytes.size() / 16;
    if (whole > 0) blocks(bytes.data(), whole);
    bytes = bytes.subspan(whole * 16);
    std::memcpy(m_partial.data(), bytes.data(), bytes.size());
    m_partial_size = bytes.size();
}

Block128 Ghash::finish() {
    if (m_partial_size > 0) {
        std::fill(m_partial.begin() + std::ptrdiff_t(m_partial_size), m_partial.end(), std::uint8_t(0));
        blocks(m_partial.data(), 1);
        m_partial_size = 0;
    }
    Block128 lengths{};
    store_be({m_length * 8, 0}, lengths.data());
    blocks(lengths.data(), 1);
    Block128 out{};
#if defined(__x86_64__)
    if (m_kernel != Kernel::portable) {
        result_clmul(m_sum.data(), out.data());
        return out;
    }
#endif
    out = m_sum;
    return out;
}

} // namespace base
