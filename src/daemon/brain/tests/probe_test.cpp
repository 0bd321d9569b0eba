#include "daemon/brain/probe.hpp"

#include "ai/roles.hpp"
#include "ai/tests/ai_env.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tallowin::daemon;
namespace ts = testing_support;
namespace ai = tallowin::ai;

namespace {

struct Probe : ai::testing::AiEnv {
    ts::HttpServer server;
    ai::ProviderSettings ollama() const {
        ai::ProviderSettings s;
        s.provider = "ollama";
        s.model = "m";
        s.ollama_endpoint = server.base_url();
        return s;
    }
    // Each reading of the clock is 840 ms after the one before.
    ProbeClock stepping_clock() {
        return [t = std::chrono::steady_clock::time_point{}]() mutable {
            auto now = t;
            t += std::chrono::milliseconds(840);
            return now;
        };
    }
    ProbeResult probe(const ai::ProviderSettings& s) {
        return run_probe([&] { return ai::roles::build_provider(s); }, s.model, "Daemon", stepping_clock());
    }
};

TEST_F(Probe, SuccessLines) {
    struct Case {
        std::string answer;
        std::string want;
    };
    const std::vector<Case> cases = {
        {R"({"message":{"content":"  OK\n"},"done":true})", "✓ Daemon: m replied in 840ms — OK"},
        {R"({"model":"m-large","message":{"content":"é123456789012345678901234567890123456789xyz"},"done":true})",
         "✓ Daemon: m-large replied in 840ms — é123456789012345678901234567890123456789"},
        {R"({"message":{"content":"","thinking":"hmm"},"done":true})",
         "✓ Daemon: m replied in 840ms — (no content — model spent the budget thinking)"},
        {R"({"message":{"content":""},"done":true})", "✓ Daemon: m replied in 840ms — (empty reply)"},
    };
    for (const auto& c : cases) {
        server.enqueue(ts::Response::json(200, c.answer));
        const ProbeResult got = probe(ollama());
        EXPECT_EQ(got.line, c.want) << c.answer;
        EXPECT_TRUE(got.ok);
    }
    const auto sent = nlohmann::json::parse(server.requests().at(0).body);
    EXPECT_EQ(sent["messages"][0]["content"], "You are a connectivity probe. Reply with exactly: OK");
    EXPECT_EQ(sent["messages"][1]["content"], "ping");
    EXPECT_EQ(sent["think"], false);
}

TEST_F(Probe, FailuresWithoutAConnection) {
    ai::ProviderSettings s;
    s.provider = "anthropic";
    s.model = "m";
    s.anthropic_endpoint = server.base_url();
    EXPECT_EQ(probe(s), (ProbeResult{"⨯ Daemon: config: anthropic: no API key configured", false}));
    EXPECT_EQ(server.connections(), 0);

    EXPECT_EQ(probe(ollama()), (ProbeResult{"⨯ Daemon: HTTP 404: no scripted response\n", false}));
}

TEST_F(Probe, ThreadSendsOneLineAndRepaints) {
    server.enqueue(ts::Response::json(200, R"({"message":{"content":"OK"},"done":true})"));
    auto channel = std::make_shared<base::Channel<ProbeResult>>(1);
    int repaints = 0;
    std::jthread thread([&] { probe_provider({ollama(), "Daemon", channel, [&] { ++repaints; }}); });
    auto result = channel->recv_for(std::chrono::seconds(30));
    thread.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_TRUE(result->line.starts_with("✓ Daemon: m replied in ")) << result->line;
    EXPECT_EQ(repaints, 1);

    channel->close(); // the window went away: the line is dropped quietly
    std::jthread again([&] { probe_provider({ollama(), "Daemon", channel, [&] { ++repaints; }}); });
    again.join();
    EXPECT_EQ(repaints, 2);
}

} // namespace
