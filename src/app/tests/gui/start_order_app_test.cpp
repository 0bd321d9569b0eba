// What the first frame does not show starts once that frame is out: the
// agent watchers, the fleet worker and the kestrin host.

#include "app_fixture.hpp"

#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

using testing::Headless;

TEST(StartOrderApp, AgentWorkersAndTheKestrinHostStartAfterTheFirstFrame) {
    Headless h;
    App& app = h.make_with_kestrin_host();
    const auto started = [&app] {
        return std::array{app.workers.services.kestrins->in_this_build(), app.workers.agents.claude_thread.joinable(),
                          app.workers.agents.fleet_thread.joinable()};
    };
    EXPECT_EQ(started(), (std::array{false, false, false}));
    h.frame();
    EXPECT_EQ(started(), (std::array{false, false, false}));
    h.frame();
    EXPECT_EQ(started(), (std::array{true, true, true}));
    h.frame();
    EXPECT_EQ(started(), (std::array{true, true, true}));
}

} // namespace
} // namespace tallowin::app
