/*
 * Checks the text and the ok flag Toolbelt returns when no host app, gate, schedule store or
 * plugin stands behind it. One test pins the time zone and compares a formatted time, another runs
 * a table of calls through execute with an empty ToolContext, and the last shows that destructive
 * commands are refused even without a gate.
 */
#include "daemon/tools/toolbelt.hpp"

#include "daemon/tests/support.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace tallowin::daemon {
namespace {

TEST(Toolbelt, NowInUtc) {
    std::string text;
    {
        test_support::EnvVar tz("TZ", "UTC");
        // The C library may keep using the zone it read earlier until tzset reads TZ again, so
        // this comes after the variable is set and before the time is formatted.
        tzset();
        const auto at = std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + std::chrono::hours(9) +
                        std::chrono::minutes(5) + std::chrono::milliseconds(250);
        text = Toolbelt::now_text(at);
    }
    tzset(); // back to the zone the other tests run in
    // The 250 ms show in the two ISO lines but not in the unix line, which counts whole seconds.
    EXPECT_EQ(text, "now :: Monday, May 4, 2026 · 09:05 local\n"
                                      "local : 2026-05-04T09:05:00.250+00:00\n"
                                      "utc   : 2026-05-04T09:05:00.250+00:00\n"
                                      "unix  : 1777885500\n"
                                      "tz    : +00:00 +0000");
}

TEST(Toolbelt, RoutedKindsAndStandIns) {
    const ToolContext ctx;
    struct Case {
        ToolCall call;
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {ToolCall{OpenTab{}}, "open_tab dispatch lost: path=None was not routed to the host app", false},
        {ToolCall{RunInTab{"ls", {}}}, "run_in_tab dispatch lost: command `ls` was not routed to the active tab", false},
        {ToolCall{ReflectNow{}}, "reflection scheduled", true},
        {ToolCall{TestDestructive{"  ", {}}}, "test_destructive: no gate available in this context", false},
        {ToolCall{ListSchedule{}}, "schedule store unavailable", false},
        {ToolCall{Plugin{"x.y", {}}}, "x.y: no plugins configured — enable it under [plugins] in config.toml", false},
    };
    for (const auto& c : cases) {
        const auto out = Toolbelt::execute(c.call, ctx);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.ok, c.ok) << c.text;
    }
}

TEST(Toolbelt, CommandsPassTheDangerousPatternsWithoutAGate) {
    Terminal t;
    // The upper-case command still matches, and the refusal quotes the lower-case pattern, not
    // what was typed.
    t.command = "RM -RF /";
    const auto out = Toolbelt::execute(ToolCall{t}, ToolContext{});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, "terminal: refused — matches destructive pattern `rm -rf /`");
    const auto shell = Toolbelt::execute(ToolCall{Shell{"rm -rf /", {}}}, ToolContext{});
    EXPECT_TRUE(shell.text.starts_with("shell: refused")) << shell.text;
}

} // namespace
} // namespace tallowin::daemon
