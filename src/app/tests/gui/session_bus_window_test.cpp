// Without a session bus the program starts none: a dbus-launch on the PATH
// would be run by the input method's or the screen saver's first look for the
// bus, forked from the thread that brings the video system up.

#include "live_window.hpp"

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

namespace tallowin::gui_test {
namespace {

TEST_F(WindowTest, WithoutASessionBusTheProgramStartsNone) {
    const fs::path bin = home / "bin", launched = home / "dbus-launch-ran";
    fs::create_directories(bin);
    std::ofstream(bin / "dbus-launch") << "#!/bin/sh\ntouch '" << launched.string() << "'\nexit 1\n";
    ASSERT_EQ(::chmod((bin / "dbus-launch").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    // A name alone unsets the variable (putenv).
    start(home / "shot.png", {},
          {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"), "DBUS_SESSION_BUS_ADDRESS",
           "XDG_RUNTIME_DIR"});
    // A frame drawn: the video system is up, and with it the input method and the screen saver.
    ASSERT_TRUE(window_picture(home / "shot.png", home / "log", "session-bus.png"));
    EXPECT_FALSE(fs::exists(launched)) << "the program ran dbus-launch\n" << read_text(home / "log");
}

} // namespace
} // namespace tallowin::gui_test
