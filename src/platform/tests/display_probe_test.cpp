/*
 * Checks display_may_answer against a real listening Unix socket and against names that lead to no
 * socket. Each case rewrites the display variables through DisplayEnv, which restores the user's
 * own values at the end.
 */
#include "platform/display_probe.hpp"

#include "platform/tests/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tallowin::platform {
namespace {

// Sets the display variables for one case and puts them back after.
class DisplayEnv {
public:
    DisplayEnv() {
        for (const char* name : kNames)
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    }
    ~DisplayEnv() {
        for (const char* name : kNames) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // An empty argument leaves its variable unset. All four names are cleared first, so neither
    // the session running the tests nor the case before can supply a display; WAYLAND_SOCKET is
    // cleared but never set.
    void set(const char* display, const std::string& wayland, const std::string& runtime) {
        for (const char* name : kNames) ::unsetenv(name);
        if (*display) ::setenv("DISPLAY", display, 1);
        if (!wayland.empty()) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
        if (!runtime.empty()) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

private:
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(DisplayProbe, OnlyASocketThatTakesTheConnectionAnswers) {
    testing::TempDir dir;
    const std::string listening = (dir.path() / "wayland-7").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(addr.sun_path, listening.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes a connection to a listening Unix socket without accept(). Two cases
    // connect to it, which fits the backlog of 4.
    ASSERT_EQ(::listen(fd, 4), 0);

    struct Case {
        const char* display;
        std::string wayland, runtime;
        bool answers;
    };
    const std::string runtime = dir.path().string();
    // A plain Wayland name is looked up below the runtime folder, while an absolute path works
    // without one. Display forms that cannot be checked locally count as a possible answer.
    const Case cases[] = {
        {"", "", "", false},
        {"", "wayland-7", runtime, true},
        {"", "", runtime, false},  // wayland-0 is not there
        {"", listening, "", true},
        {"", "wayland-8", runtime, false},
        {":59999", "", runtime, false},
        {"unix:59999.0", "", "", false},
        {"otherhost:0", "", "", true},  // not looked at: the window system says
        {"a-form-not-known", "", "", true},
    };
    DisplayEnv env;
    for (const Case& c : cases) {
        env.set(c.display, c.wayland, c.runtime);
        EXPECT_EQ(display_may_answer(), c.answers) << '"' << c.display << "\" \"" << c.wayland << '"';
    }
    ::close(fd);
}

} // namespace
} // namespace tallowin::platform
