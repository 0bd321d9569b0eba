/*
 * Checks base::Ghash against fixed answers and against itself. The first test hashes one
 * repeatable byte pattern at sixteen lengths and compares the hex text for three kernel choices.
 * The second takes the portable kernel's one-call hash of random input as the reference for the
 * other choices and for input fed in pieces. Both use a helper that builds a hasher, updates it
 * once and finishes it.
 */
#include "base/ghash.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

namespace {

using base::detail::GhashKernel;

base::Block128 block_of(std::string_view hex) {
    base::Block128 b{};
    // Two hex digits make one byte, so "c6a1..." gives b[0] = 0xc6 and b[1] = 0xa1. The text must
    // hold at least 32 digits: with fewer, substr or stoi throws.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return b;
}

std::string hex_of(const base::Block128& b) {
    std::string out;
    for (const std::uint8_t c : b) out += fmt::format("{:02x}", c);
    return out;
}

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // The cast wraps modulo 256: index 36 gives 255, index 37 gives 262 - 256 = 6. As 7 is odd,
    // the pattern repeats only after 256 bytes. The expected hashes depend on this formula.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = std::uint8_t(i * 7 + 3);
    return bytes;
}

base::Block128 ghash(const base::Block128& key, std::span<const std::uint8_t> bytes, GhashKernel kernel) {
    base::Ghash h(key, kernel);
    h.update(bytes);
    return h.finish();
}

// GCM's tag over associated data alone, less its pad, as a reference AES-GCM
// made it (key 00..0f, so H = c6a1...); lengths around the block edges and
// the sixteen-block stride.
TEST(Ghash, MatchesGcmTagsOfAssociatedData) {
    const base::Block128 key = block_of("c6a13b37878f5b826f4f8162a1c8d879");
    struct Case {
        std::size_t length;
        const char* hash;
    };
    const Case cases[] = {
        {0, "00000000000000000000000000000000"},    {1, "557831c2b5500b2e731127b640e65998"},
        {15, "e8436de874f455e797307f9d6a699e97"},   {16, "5e8b25421dd270c57ac061a42ab56236"},
        {17, "1ab542f38efa8b439351c758dbf7ba57"},   {63, "7da50d754e8c88bf56c90d9711069e08"},
        {64, "582e3fe52bd443bcd0a981f965eb9991"},   {65, "603d44e2cf29ba2854fc17064ec13c52"},
        {127, "af35bf4b0edf0a319ec3d9d29d422ab5"},  {128, "664e6879bb0d2cfb4ed6241b20c0789c"},
        {200, "93674b0716f4427035abf65282855e58"},  {255, "46eddf9e1169e77e61fc16b480b6f15e"},
        {256, "ea79a0eea59c5d49376de5e8ea51010f"},  {257, "9baa531c4672253efa389b0304b4b269"},
        {512, "d81198d1e831c7f9c100740a71461393"},  {1000, "cd95e081b8143d707167c664200e9adf"},
    };
    for (const Case& c : cases) {
        const auto bytes = counting_bytes(c.length);
        for (const GhashKernel kernel : {GhashKernel::fastest, GhashKernel::clmul, GhashKernel::portable})
            EXPECT_EQ(hex_of(ghash(key, bytes, kernel)), c.hash) << c.length << " bytes, kernel " << int(kernel);
    }
}

// Fed in uneven pieces, random keys and bytes: the same hash as in one go,
// and the carry-less kernels agree with the portable one.
TEST(Ghash, PiecesAndKernelsAgree) {
    // The fixed seed repeats the same keys, lengths and cuts on every run, so a failing round can
    // be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        base::Block128 key{};
        for (auto& b : key) b = std::uint8_t(rng());
        std::vector<std::uint8_t> bytes(rng() % 3000);
        for (auto& b : bytes) b = std::uint8_t(rng());
        const base::Block128 whole = ghash(key, bytes, GhashKernel::portable);
        EXPECT_EQ(ghash(key, bytes, GhashKernel::fastest), whole) << bytes.size() << " bytes";
        EXPECT_EQ(ghash(key, bytes, GhashKernel::clmul), whole) << bytes.size() << " bytes";
        base::Ghash pieces(key);
        // The step is taken in the body, as piece sizes vary from 0 to 69 bytes. A draw of 0 makes
        // an empty update and the loop tries again; min trims the last piece, so a draw of 42 with
        // 10 bytes left takes 10.
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(rng() % 70, bytes.size() - at);
            pieces.update(std::span(bytes).subspan(at, n));
            at += n;
        }
        EXPECT_EQ(pieces.finish(), whole) << bytes.size() << " bytes in pieces";
    }
}

} // namespace
