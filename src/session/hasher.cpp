/*
 * Mixes input into four state words, 8 bytes at a time, whatever sizes the calls come in. Bytes
 * that do not yet fill a word wait in tail_, with ntail_ between 0 and 7 after a call. finish
 * works on copies, so more input can follow it.
 */
#include "session/hasher.hpp"

namespace tallowin::session {
namespace {
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}
}  // namespace

void Hasher::compress(std::uint64_t m) {
    v3_ ^= m;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void Hasher::bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += n;
    // Completes the waiting word first: with 3 bytes held, the next lands at bit 24 and the fifth
    // triggers compress.
    while (n > 0 && ntail_ != 0) {
        tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
        --n;
        if (++ntail_ == 8) {
            compress(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
    while (n >= 8) {
        std::uint64_t m = 0;
        for (int i = 0; i < 8; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        compress(m);
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_++);
        --n;
    }
}

std::uint64_t Hasher::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The low 8 bits of the length take the top byte, which at most 7 waiting bytes never reach.
    const std::uint64_t b = (length_ << 56) | tail_;
    v3 ^= b;
    round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace tallowin::session
