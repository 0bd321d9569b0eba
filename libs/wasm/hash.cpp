/*
 * Computes a keyed 64-bit hash: four state words seeded from the key absorb the input eight bytes
 * at a time, one round each, and are folded together after three closing rounds.
 */
#include "wasm/hash.hpp"

#include <bit>
#include <cstring>

namespace wasm {
namespace {

struct Sip {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }
};

} // namespace

uint64_t siphash13(std::span<const std::byte> data, uint64_t k0, uint64_t k1) {
    Sip s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
    size_t n = data.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t m;
        std::memcpy(&m, data.data() + i, 8);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    // The low byte of the length goes on top of the 0 to 7 left-over bytes, so even an empty input
    // runs this block.
    uint64_t last = uint64_t(n & 0xFF) << 56;
    for (size_t k = 0; i + k < n; ++k) last |= uint64_t(uint8_t(data[i + k])) << (8 * k);
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace wasm
