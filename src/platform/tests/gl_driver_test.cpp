#include "platform/gl_driver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tallowin::platform {
namespace {

TEST(GlDriverPreload, ADisplayThatDoesNotAnswerIsASentence) {
    int n = 5900;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
    const std::string name = ":" + std::to_string(n);
    const auto preload = GlDriverPreload::load(name.c_str());
    ASSERT_FALSE(preload);
    EXPECT_EQ(preload.error().message, "No X display answered at `" + name + "`.");
}

} // namespace
} // namespace tallowin::platform
