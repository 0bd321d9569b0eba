// Numbers read from untrusted bytes: the short encodings, which are read
// inline, agree with the long ones and stop at the reader's end.

#include "wasm/reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace wasm;

namespace {

struct SignedCase {
    std::vector<uint8_t> bytes;
    int64_t value;
};

TEST(Reader, SignedNumbersOfOneTwoAndThreeBytes) {
    const SignedCase cases[] = {
        {{0x00}, 0},
        {{0x3F}, 63},
        {{0x40}, -64},
        {{0x7F}, -1},
        {{0xC0, 0x00}, 64},
        {{0xBF, 0x7F}, -65},
        {{0xFF, 0x3F}, 8191},
        {{0x80, 0x40}, -8192},
        {{0x80, 0x00}, 0},  // longer than it needs to be, and still zero
        {{0xFF, 0x7F}, -1}, // the same for minus one
        {{0x80, 0xC0, 0x00}, 8192},
        {{0xFF, 0xBF, 0x7F}, -8193},
    };
    for (const SignedCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // A byte after the number, which each read must leave.
        std::vector<uint8_t> bytes = c.bytes;
        bytes.push_back(0x55);
        Reader r32(bytes.data(), bytes.data() + bytes.size());
        EXPECT_EQ(r32.s32(), int32_t(c.value));
        EXPECT_TRUE(r32.ok());
        EXPECT_EQ(r32.u8(), 0x55);
        Reader r64(bytes.data(), bytes.data() + bytes.size());
        EXPECT_EQ(r64.s64(), c.value);
        EXPECT_TRUE(r64.ok());
        EXPECT_EQ(r64.u8(), 0x55);
    }
}

TEST(Reader, ANumberCutByTheEndFailsThoughBytesFollowInMemory) {
    // The second byte would end the number, but it lies past the reader's end.
    const std::vector<uint8_t> bytes{0x80, 0x00, 0x00};
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "s64" : "s32");
        Reader r(bytes.data(), bytes.data() + 1);
        if (wide) (void)r.s64();
        else (void)r.s32();
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "unexpected end");
    }
}

} // namespace
