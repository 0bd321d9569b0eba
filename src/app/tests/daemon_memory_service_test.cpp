/*
 * Starts a daemon against a loopback HTTP server and checks that it creates its memory store
 * there. The fixture's constructor puts the server's address and token in the environment and
 * fills in the config, so both are ready before the test body calls start_daemon. The server's
 * handler plays an agent service that has no stores; the test then reads the daemon's status, the
 * recorded requests and the store id, in that order.
 */
#include "app/daemon_host.hpp"

#include "ai/tests/ai_env.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

using testing_support::RecordedRequest;
using testing_support::Response;

// The Daemon the window starts keeps its memories in the agent service the
// settings name: its start finds no store, makes one and says so.
class DaemonMemoryFromTheSettings : public ai::testing::AiEnv {
  protected:
    DaemonMemoryFromTheSettings() {
        set("TALLOWIN_TORVANE_URL", server.base_url());
        set("TALLOWIN_TORVANE_PAT", "pat-1");
        config.enabled = true;
        config.data_dir = dir.path() / "daemon";
        config.daemon_md_path = dir.path() / "daemon.md";
        config.reflect_cadence_min = 0;
        server.set_handler([](const RecordedRequest& r) {
            if (r.header("authorization") != "Bearer pat-1") return Response::text(401, "no token");
            // The list stays empty even after the POST, so the store id can reach the daemon only
            // through the 201 reply below.
            if (r.target == "/api/knowledge/stores" && r.method == "GET") return Response::json(200, "[]");
            if (r.target == "/api/knowledge/stores" && r.method == "POST")
                return Response::json(201,
                                      R"({"id":"5A1E0C2B-7D3F-4E9A-8B6C-1F2E3D4C5B6A","name":"tallowin-memories"})");
            return Response::json(200, "[]");
        });
    }
    testing_support::HttpServer server;
    testing_support::TempDir dir{"daemon-memory-settings"};
    daemon::DaemonConfig config;
};

TEST_F(DaemonMemoryFromTheSettings, TheStoreIsMadeOnTheConfiguredService) {
    auto d = start_daemon([] {}, config, nullptr);
    ASSERT_TRUE(d);
    const std::string kept = "memory: kept in your Meridel (`tallowin-memories`)";
    // Polled, since the store may not be made yet when start_daemon returns; the recorded requests
    // are read only after this.
    EXPECT_TRUE(testing_support::eventually([&] { return d->memory_status() == kept; })) << d->memory_status();
    const auto sent = server.requests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].method + " " + sent[0].target, "GET /api/knowledge/stores");
    EXPECT_EQ(sent[1].method + " " + sent[1].target, "POST /api/knowledge/stores");
    auto access = d->memory->require_store();
    ASSERT_TRUE(access) << access.error().message;
    // The service sent this id in upper case; the daemon hands it out in lower case.
    EXPECT_EQ(access->store_id, "5a1e0c2b-7d3f-4e9a-8b6c-1f2e3d4c5b6a");
}

} // namespace
} // namespace tallowin::app
