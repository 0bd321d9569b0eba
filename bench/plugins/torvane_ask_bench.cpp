// The agent-service plug-in's ask over a turn of 10,000 chunks from a
// loopback service that answers at once (aim: at most 1.1 times the
// yardstick), beside the chat client's turn alone over the same stream in
// the same process. Both settle the session with one read of the agent's
// sessions and build a client of their own, so the ratio is what the
// plug-in adds: its time limit, the folding of the events and the answer.

#include "plugins/torvane/plugin.hpp"
#include "testing/http_server.hpp"
#include "torvane-sdk/client.hpp"
#include "torvane/chat_client.hpp"

#include "../support/ratio.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace pt = tallowin::plugins::torvane;
namespace ts = testing_support;

constexpr std::string_view kBenchAgent = "00000000-0000-0000-0000-000000000007";
constexpr std::string_view kBenchSession = "bench-session-1";
constexpr int kChunks = 10'000;
constexpr int kChunksPerPiece = 100;

// The turn's events as the service writes them, a hundred to a network piece.
std::vector<std::string> turn_pieces() {
    std::vector<std::string> pieces;
    std::string piece;
    for (int i = 0; i < kChunks; ++i) {
        piece += fmt::format("data: {{\"type\":\"text\",\"content\":\"word{} \"}}\n\n", i % 10);
        if ((i + 1) % kChunksPerPiece == 0) pieces.push_back(std::exchange(piece, {}));
    }
    pieces.push_back("data: {\"type\":\"complete\",\"metadata\":{\"inputTokens\":9,\"outputTokens\":9}}\n\n");
    return pieces;
}

ts::HttpServer& service() {
    static ts::HttpServer server;
    static const bool ready = [] {
        server.set_handler([pieces = turn_pieces()](const ts::RecordedRequest& r) {
            if (r.target.ends_with("/sessions"))
                return ts::Response::json(
                    200, fmt::format(R"([{{"id":"r","sessionId":"{}","agentId":"{}","startedAt":1,"messageCount":0,)"
                                     R"("userMessageCount":0,"agentResponseCount":0,"totalTokens":0,"isActive":true,)"
                                     R"("isPromoted":false}}])",
                                     kBenchSession, kBenchAgent));
            return ts::Response::sse(pieces);
        });
        return true;
    }();
    (void)ready;
    return server;
}

void BM_AskOverATurnOf10kChunks(benchmark::State& state) {
    const pt::TorvanePlugin plugin(pt::TorvanePlugin::Options{
        .own_endpoint = tallowin::plugins::PluginEndpoint{service().base_url(), ""},
        .client = [] { return std::shared_ptr<const tallowin::hub::HubClient>(); },
        .settings = {},
    });
    auto args =
        base::json::parse(fmt::format(R"({{"agent":"{}","message":"go","session":"{}"}})", kBenchAgent, kBenchSession));
    for (auto _ : state) {
        auto answer = plugin.call("torvane.ask", *args, std::nullopt);
        if (!answer || answer->find("(9 in / 9 out tokens)") == std::string::npos)
            state.SkipWithError("the ask did not read the whole turn");
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_AskOverATurnOf10kChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_ChatClientTurnAlone(benchmark::State& state) {
    for (auto _ : state) {
        // Each turn has a client of its own, as each ask has.
        auto client = torvane_sdk::TorvaneClient::create({.base_url = service().base_url()});
        if (!client) {
            state.SkipWithError("no client");
            return;
        }
        std::string reply;
        bool done = false;
        tallowin::torvane::ChatTurn turn;
        turn.client = std::make_shared<const torvane_sdk::TorvaneClient>(std::move(*client));
        turn.agent_id = std::string(kBenchAgent);
        turn.message = "go";
        turn.events = [&](tallowin::torvane::ChatEvent e) {
            if (auto* text = std::get_if<tallowin::torvane::ChatEvent::Text>(&e.value)) reply += text->text;
            done = done || std::holds_alternative<tallowin::torvane::ChatEvent::Done>(e.value);
            return true;
        };
        tallowin::torvane::TorvaneChatClient::run_turn(std::move(turn));
        if (!done) state.SkipWithError("the turn did not end");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_ChatClientTurnAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv, {{"BM_AskOverATurnOf10kChunks", "BM_ChatClientTurnAlone", 1.1}});
}
