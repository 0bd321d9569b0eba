// The Claude Code watcher in the running app: a live process named in a
// status file of the Claude folder shows up among the face's agents, its
// finished turn reaches the floating face, and its end reaches the activity
// stream.

#include "app_fixture.hpp"

#include "agents/agents_watch.hpp"
#include "agents/claude/tests/claude_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::app::testing {
namespace {

using claude::testing::ClaudeFolder;
using claude::testing::SleepChild;

bool stream_shows(const App& app, std::string_view text) {
    return std::ranges::any_of(app.views.activity.entries, [&](const auto& e) { return e->text == text; });
}

TEST(ClaudeWatchApp, ALiveSessionIsFollowedFromStartToEnd) {
    ClaudeFolder claude;
    SleepChild child;
    ASSERT_GT(child.pid(), 0);
    claude.status(child.pid(), "s-e2e", "busy", R"(,"cwd":"/w","name":"e2e fixing")");
    platform::testing::EnvVar folder("CLAUDE_CONFIG_DIR", claude.path().string());
    Headless h;
    App& app = h.make(h.fakes());
    ASSERT_TRUE(app.prefs.config.activity_panel);
    ASSERT_TRUE(app.views.presence) << "the face floats, so it hears of waiting sessions";

    const auto agent = [&]() -> const AgentRecord* {
        const auto& agents = app.views.face_handoff.agents;
        const auto it = std::ranges::find(agents, std::string("s-e2e"), &AgentRecord::name);
        return it == agents.end() ? nullptr : &*it;
    };
    ASSERT_TRUE(h.frames_until([&] { return agent() != nullptr; })) << "the session never reached the window";
    EXPECT_EQ(agent()->label, "e2e fixing");
    EXPECT_FALSE(agent()->waiting);
    EXPECT_NE(std::ranges::find(agent()->processes, static_cast<std::uint32_t>(child.pid())), agent()->processes.end());
    EXPECT_NE(std::ranges::find(agent()->processes, static_cast<std::uint32_t>(::getpid())), agent()->processes.end())
        << "the process that started it is among its ancestors";

    const auto now_ms = claude::testing::ms_of(std::chrono::system_clock::now());
    claude.status(child.pid(), "s-e2e", "idle",
                  R"(,"cwd":"/w","name":"e2e fixing","statusUpdatedAt":)" + std::to_string(now_ms));
    const auto& face = *app.views.presence;
    ASSERT_TRUE(h.frames_until([&] {
        return std::ranges::any_of(face.waiting_since, [](const auto& w) { return w.first == "s-e2e"; });
    })) << "the finished turn never reached the face";
    EXPECT_TRUE(stream_shows(app, "finished its turn — waiting on you"));
    EXPECT_TRUE(agent() && agent()->waiting);

    child.end();
    ASSERT_TRUE(h.frames_until([&] { return stream_shows(app, "the session ended"); }));
    EXPECT_TRUE(h.frames_until([&] { return agent() == nullptr; }));
    std::lock_guard lock(app.workers.agents.watch->mutex);
    EXPECT_TRUE(app.workers.agents.watch->notices.empty()) << "the window takes every notice";
}

} // namespace
} // namespace tallowin::app::testing
