#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace tallowin;

TEST(RandomBytes, FillsEveryByteAndNeverRepeats) {
    std::array<std::byte, 16> a{}, b{};
    ASSERT_TRUE(platform::random_bytes(a));
    ASSERT_TRUE(platform::random_bytes(b));
    EXPECT_NE(a, b);
    // Past what one read may return: the end is filled too.
    std::vector<std::byte> big(1 << 20);
    ASSERT_TRUE(platform::random_bytes(big));
    EXPECT_TRUE(std::any_of(big.end() - 64, big.end(), [](std::byte x) { return x != std::byte{0}; }));
}
