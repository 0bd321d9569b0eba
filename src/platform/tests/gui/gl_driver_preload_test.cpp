// The GL driver loaded ahead of the window, in a process of its own under
// Xvfb, so that nothing else has loaded a driver before.

#include "platform/gl_driver_preload.hpp"

#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <string_view>

namespace tallowin::platform {
namespace {

// Counts the shared objects in this process whose file name ends in _dri.so, by walking the
// dynamic linker's own list.
int loaded_dri_drivers() {
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so")) ++*static_cast<int*>(out);
            // Zero continues the walk; any other value would end it early.
            return 0;
        },
        &count);
    return count;
}

TEST(GlDriverPreloadTest, TheDriverStaysLoadedOnceItsDisplayIsClosed) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
    // The count must start at zero, or a driver loaded by something else would pass for the
    // preload's work.
    ASSERT_EQ(loaded_dri_drivers(), 0);
    const auto preload = GlDriverPreload::start();
    ASSERT_NE(preload, nullptr);
    // Loading goes on apart from this thread, so the count means something only after wait().
    preload->wait();
    EXPECT_EQ(loaded_dri_drivers(), 1);
}

TEST(GlDriverPreloadTest, OnlyAnX11WindowWithTheUsualGlLibraryIsWaitedFor) {
    struct Case {
        const char* display;
        const char* video_driver;
        const char* gl_library;
        const char* force_egl;
        bool wanted;
    };
    // A null pointer stands for an unset variable, and an empty one counts the same. A force_egl
    // of "0" does not force EGL, while "1" does. Each refused case departs from the plain ":0"
    // case in a single value, so a failure points at one condition.
    const Case cases[] = {
        {":0", nullptr, nullptr, nullptr, true},
        {":0", "", "", "", true},
        {":0", "x11", nullptr, "0", true},
        {nullptr, nullptr, nullptr, nullptr, false},
        {"", nullptr, nullptr, nullptr, false},
        {":0", "wayland", nullptr, nullptr, false},
        {":0", "offscreen", nullptr, nullptr, false},
        {":0", nullptr, "/opt/gl/libGL.so", nullptr, false},
        {":0", nullptr, nullptr, "1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlDriverPreload::wanted(c.display, c.video_driver, c.gl_library, c.force_egl), c.wanted)
            << (c.display ? c.display : "(none)") << " " << (c.video_driver ? c.video_driver : "(none)") << " "
            << (c.gl_library ? c.gl_library : "(none)") << " " << (c.force_egl ? c.force_egl : "(none)");
}

} // namespace
} // namespace tallowin::platform
