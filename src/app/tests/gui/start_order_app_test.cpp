// What the first frame does not show starts once that frame is out: the
// agent watchers, the fleet worker and the kestrin host, unless a restored
// kestrin tile is in that frame.

#include "app_fixture.hpp"

#include "session/records.hpp"

#include <gtest/gtest.h>

#include <fstream>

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

TEST(StartOrderApp, ARestoredKestrinTileHasItsHostBeforeTheFirstFrame) {
    Headless h;
    session::TabSnapshot kestrin;
    kestrin.kind = session::TabKind::Kestrin;
    kestrin.kestrin_folder = (h.dir / "k").string();
    session::SessionState state;
    state.tabs = {kestrin};
    std::filesystem::create_directories(h.dir / "config");
    std::ofstream(h.dir / "config" / "session.json") << session::SessionState::serialize(state);
    App& app = h.make_with_kestrin_host();
    ASSERT_EQ(app.tab_deck.tabs().size(), 1u);
    EXPECT_TRUE(app.workers.services.kestrins->in_this_build());
    EXPECT_FALSE(app.workers.agents.claude_thread.joinable());
}

} // namespace
} // namespace tallowin::app
