/*
 * Checks which variables child_environment hands to a child process. The first test passes in the
 * current variables and the block the program was started with, so it does not depend on the
 * machine; the second goes through the form that reads this process's own environment.
 */
#include "platform/child_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::platform {
namespace {

using namespace std::string_view_literals;

// The renderer's thread cap, the compose cache and the session bus's address
// go to children only when the user's own environment had them; overrides
// replace what they name.
TEST(ChildEnvironment, LeavesOutWhatTheProgramSetForItself) {
    struct Case {
        const char* name;
        // Entries are separated by NUL bytes, hence the sv literals: a plain C string would end at
        // the first one.
        std::string_view started_with;
        EnvOverrides overrides;
        std::vector<std::string> expected;
    };
    const std::vector<std::string_view> current{"DBUS_SESSION_BUS_ADDRESS=unix:path=/bus", "HOME=/home/u",
                                                "LP_NUM_THREADS=2", "TERM=dumb",
                                                "XCOMPOSECACHE=/home/u/.cache/tallowin/compose"};
    // The starting block only decides whether a variable is passed on; its value comes from
    // `current`. Started with LP_NUM_THREADS=8 and now holding 2, the child gets 2. Expected lists
    // are in the order of `current`.
    const Case cases[] = {
        {"set here", "HOME=/home/u\0TERM=dumb\0"sv, {}, {"HOME=/home/u", "TERM=dumb"}},
        {"the user's",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=/bus\0HOME=/home/u\0LP_NUM_THREADS=2\0TERM=dumb\0XCOMPOSECACHE=/x\0"sv,
         {},
         {"DBUS_SESSION_BUS_ADDRESS=unix:path=/bus", "HOME=/home/u", "LP_NUM_THREADS=2", "TERM=dumb",
          "XCOMPOSECACHE=/home/u/.cache/tallowin/compose"}},
        {"the user's, last and unterminated", "HOME=/home/u\0LP_NUM_THREADS=8"sv, {},
         {"HOME=/home/u", "LP_NUM_THREADS=2", "TERM=dumb"}},
        {"a longer name is another variable", "LP_NUM_THREADS_X=1\0"sv, {}, {"HOME=/home/u", "TERM=dumb"}},
        {"overridden", "HOME=/home/u\0TERM=dumb\0"sv, {{"TERM", "xterm-256color"}},
         {"HOME=/home/u", "TERM=xterm-256color"}},
    };
    for (const Case& c : cases) EXPECT_EQ(child_environment(current, c.started_with, c.overrides), c.expected) << c.name;
}

TEST(ChildEnvironment, ThisProcessKeepsItsVariables) {
    const auto env = child_environment({{"TALLOWIN_CHILD_TEST", "1"}});
    EXPECT_NE(std::ranges::find(env, "TALLOWIN_CHILD_TEST=1"), env.end());
    EXPECT_NE(std::ranges::find_if(env, [](const std::string& e) { return e.starts_with("PATH="); }), env.end());
}

} // namespace
} // namespace tallowin::platform
