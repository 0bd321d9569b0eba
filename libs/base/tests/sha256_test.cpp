/*
 * Checks SHA-256, HMAC-SHA-256 and SHA-1 against fixed digests, then checks the SHA-256 code paths
 * against one another. The fixed values anchor the public function and the portable rounds; the
 * comparison tests then carry that trust to the fastest block function and to input given in
 * pieces. The lengths and cut points are chosen around the 64-byte block, where padding and
 * buffering change course.
 */
#include "base/sha1.hpp"
#include "base/sha256.hpp"
#include "base/sha256_blocks.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// The published test vectors, and lengths on each side of the padding's edges
// (55/56 bytes: one tail block or two; 63/64/65: a whole block or not).
TEST(Sha256, KnownDigests) {
    // The input is a std::string and not a C string, so its length is explicit and the empty case
    // is hashed as zero bytes.
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // A view of the string's own bytes, not a copy; it holds only while the string stays
        // unchanged.
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
        // The public function picks its own block function, while the next check forces the
        // portable one. A machine with SHA instructions would otherwise never run the portable
        // rounds here.
        EXPECT_EQ(base::hex(base::sha256(c.input)), c.digest) << c.input.size() << " bytes";
        EXPECT_EQ(base::hex(base::detail::sha256_using(base::detail::sha256_blocks_portable, bytes)), c.digest)
            << c.input.size() << " bytes, portable";
    }
}

// The processor's SHA instructions (where it has them) and the portable
// rounds agree on every length around the block edges and on random bytes.
TEST(Sha256, FastestFormMatchesPortable) {
    // A fixed seed gives the same bytes in each run, so a failing length can be reproduced.
    std::mt19937 random(7);
    std::string input;
    for (std::size_t size = 0; size < 600; ++size) {
        // The input grows by one byte per pass, so lengths 1 to 600 are covered, and the failure
        // message adds one to `size` to name the real length. The cast keeps the low eight bits of
        // the random number.
        input.push_back(static_cast<char>(random()));
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        // Both sides go through sha256_using, so they differ in the block function alone. A fault
        // in the shared padding would make both wrong alike; the known digests are what catch
        // that.
        ASSERT_EQ(base::detail::sha256_using(base::detail::fastest_sha256_blocks(), bytes),
                  base::detail::sha256_using(base::detail::sha256_blocks_portable, bytes))
            << size + 1 << " bytes";
    }
}

TEST(Sha256, HexOfAPrefix) {
    // The second argument counts digest bytes, not digits: 8 bytes give 16 hex characters.
    EXPECT_EQ(base::hex(base::sha256("abc"), 8), "ba7816bf8f01cfea");
    // A count past the digest's 32 bytes is cut down to it, giving 64 digits and no read beyond
    // the end.
    EXPECT_EQ(base::hex(base::sha256("abc"), 99).size(), 64u);
}

// RFC 4231's cases, and keys of one block (used as they stand) and one byte
// more (hashed first) over data longer than a block.
TEST(Sha256, HmacKnownValues) {
    struct Case {
        std::string key, data;
        const char* mac;
    };
    // SHA-256 works on 64-byte blocks, so the 131-byte and 65-byte keys are hashed down first,
    // while the 64-byte key exactly fills the block and is used unchanged.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(64, 'k'), std::string(100, 'd'), "b0a1f6420946aded5d785e25b4539e3df87ca789224e2ad7e49016a4c51eb8e0"},
        {std::string(65, 'k'), std::string(100, 'd'), "fd1727354bf80425a9549549f01decd0e955f14676cf2e32d67b5fc1c4040433"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base::hex(base::hmac_sha256(c.key, c.data)), c.mac) << c.key.size() << "-byte key";
}

// Pieces that end inside a block, on its edge or hold several: the MAC of the whole.
TEST(HmacSha256, PiecesMacAsTheirJoinedText) {
    std::string data;
    // 200 bytes are three whole blocks and 8 bytes more. The alphabet repeats every 26 bytes, out
    // of step with the 64-byte block, so swapped or repeated blocks would change the MAC.
    for (int i = 0; i < 200; ++i) data += static_cast<char>('a' + i % 26);
    const std::string key(32, 'k');
    const base::Sha256 whole = base::hmac_sha256(key, data);
    const std::string_view text(data);
    // The first cut starts at 0 and the second at the first, so the leading and the middle piece
    // are both empty at times. Cuts 70 and 200 leave the last one empty, and cuts 63 and 128 end
    // the middle piece on a block's edge.
    for (std::size_t cut1 = 0; cut1 <= text.size(); cut1 += 7)
        for (std::size_t cut2 = cut1; cut2 <= text.size(); cut2 += 13) {
            const std::string_view pieces[] = {text.substr(0, cut1), text.substr(cut1, cut2 - cut1), text.substr(cut2)};
            ASSERT_EQ(base::hmac_sha256(key, pieces), whole) << cut1 << ", " << cut2;
        }
}

// The same for the digest, over blocks' edges and with empty pieces.
TEST(Sha256, PiecesHashAsTheirJoinedBytes) {
    // Four whole blocks and 44 bytes over. Steps of 7 modulo 256 run through all 256 byte values
    // before repeating, so no two of the whole blocks are alike.
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    const base::Sha256 whole = base::sha256(std::span<const std::uint8_t>(data));
    const std::span<const std::uint8_t> bytes(data);
    // The middle piece is empty whenever the cuts are equal, and cuts 11 and 300 leave the last
    // one empty. An empty piece must add nothing and must not disturb a partly filled block.
    for (std::size_t cut1 = 0; cut1 <= bytes.size(); cut1 += 11)
        for (std::size_t cut2 = cut1; cut2 <= bytes.size(); cut2 += 17) {
            const std::span<const std::uint8_t> pieces[] = {bytes.first(cut1), bytes.subspan(cut1, cut2 - cut1),
                                                            bytes.subspan(cut2)};
            ASSERT_EQ(base::sha256(std::span(pieces)), whole) << cut1 << ", " << cut2;
        }
}

// The 56-byte case is the padding edge again: the end marker and the 8-byte length no longer fit
// beside the data, so a second block is needed. sha1_hex returns the 40 digits itself, with no
// call to hex.
TEST(Sha1, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(1'000'000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) EXPECT_EQ(base::sha1_hex(c.input), c.digest) << c.input.size() << " bytes";
}
