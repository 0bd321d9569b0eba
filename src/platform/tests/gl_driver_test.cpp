#include "platform/gl_driver.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tallowin::platform {
namespace {

// Whether a library whose file name contains `part` is mapped into this process.
bool mapped(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// No display is needed: the driver loads all the same, and twice in a row.
TEST(GlDriverPreload, LoadsTheDriverWithoutADisplay) {
    for (int round = 0; round < 2; ++round) {
        const auto preload = GlDriverPreload::load();
        ASSERT_TRUE(preload) << preload.error().message;
        EXPECT_TRUE(mapped("_dri.so")) << "no driver is mapped";
    }
}

} // namespace
} // namespace tallowin::platform
