/*
 * Tests the two pieces that set up folder watching: gate_summarizer, which wraps a Gate's client
 * in a function returning a summary or nothing, and start_watching, which turns the config into a
 * watcher state or gives up. A scripted client and captured log lines stand in for a real model
 * and a real Daemon.
 */
#include "daemon/tools/watcher_start.hpp"

#include "daemon/daemon.hpp"
#include "daemon/tests/support.hpp"
#include "daemon/turn/tests/scripted_client.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace tallowin::daemon;
using test_support::LogCapture;
namespace fs = std::filesystem;

namespace {

TEST(GateSummarizer, AsksTheGateModelAndReadsTheSummaryFromContentOrThinking) {
    auto client = std::make_shared<tallowin::daemon::testing::ScriptedClient>("gate-m");
    auto gate = std::make_shared<Gate>();
    gate->model = "gate-m";
    gate->client = client;
    auto summarize = gate_summarizer(gate);
    ASSERT_TRUE(summarize);

    // The client replies in the order the answers were queued. Two are queued for three calls, so
    // the third fails, yet it is still recorded among the requests.
    client->say(R"({"summary":"build artifacts regenerated"})");
    EXPECT_EQ(summarize("sys", "user"), "build artifacts regenerated");
    tallowin::ai::LlmResponse thinking_only;
    thinking_only.text = "no json here";
    thinking_only.thinking = R"({"summary":"tests re-running"})";
    client->push(thinking_only);
    EXPECT_EQ(summarize("sys", "user"), "tests re-running");
    EXPECT_EQ(summarize("sys", "user"), std::nullopt); // a failed call

    auto requests = client->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].model, "gate-m");
    EXPECT_EQ(requests[0].max_tokens, 256);
    ASSERT_EQ(requests[0].messages.size(), 2u);

    EXPECT_FALSE(gate_summarizer(std::make_shared<Gate>())); // no provider: the preview stands
}

TEST(StartWatching, WatchesTheReachableFoldersAndGivesUpWhenNoneIs) {
    LogCapture log;
    testing_support::TempDir dir{"daemon-watch-start"};
    fs::create_directories(dir / "here");
    DaemonConfig config;
    config.watch_tiles = false;
    config.watch_paths = {dir / "here", dir / "absent"};
    auto state = start_watching(config);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->configured, std::vector<fs::path>{dir / "here"});
    EXPECT_TRUE(log.has("daemon watcher :: watching " + (dir / "here").string()));
    // The reason in parentheses is the system's own wording, so only the start of the line is
    // compared.
    EXPECT_EQ(log.starting_with("daemon watcher :: skipping " + (dir / "absent").string() + " (").size(), 1u);

    config.watch_paths = {dir / "absent"};
    EXPECT_FALSE(start_watching(config));
    EXPECT_TRUE(log.has("daemon watcher :: no paths reachable, disabling."));

    config.watch_paths = {};
    EXPECT_FALSE(start_watching(config)); // nothing asked for
    // Following tiles is reason enough to start without folders. The configured list is then
    // present but empty, which follow_tiles tells apart from no list at all: without one it does
    // nothing.
    config.watch_tiles = true;
    auto tiles_only = start_watching(config);
    ASSERT_TRUE(tiles_only);
    EXPECT_EQ(tiles_only->configured, std::vector<fs::path>{});
}

} // namespace
