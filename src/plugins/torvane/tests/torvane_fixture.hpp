#pragma once
// The agent-service plug-in against a loopback service: its own endpoint on
// the server by default, or the hub session of a loopback Meridel (the
// service under "/torvane"), on a clock that stands still.

#include "plugins/tests/signed_in.hpp"
#include "plugins/torvane/plugin.hpp"

#include "hub/config.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>

namespace torvane_test {

using plugins_test::Response;
using tallowin::plugins::torvane::TorvanePlugin;

// 2026-12-01T00:00:00Z.
inline constexpr std::int64_t kNowSeconds = 1'796'083'200;
inline std::chrono::system_clock::time_point fixed_now() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(kNowSeconds));
}

struct Service {
    plugins_test::SignedIn<TorvanePlugin> hub;
    testing_support::HttpServer& server = hub.server;
    std::optional<tallowin::plugins::PluginEndpoint> own =
        tallowin::plugins::PluginEndpoint{hub.server.base_url(), "own-token"};
    tallowin::hub::TorvaneSettings settings;
    std::chrono::milliseconds timeout{25'000};

    [[nodiscard]] TorvanePlugin plugin() const {
        return TorvanePlugin(TorvanePlugin::Options{
            .own_endpoint = own,
            .client = [c = hub.client] { return std::shared_ptr<const tallowin::hub::HubClient>(c); },
            .settings = [s = settings] { return s; },
            .clock = &fixed_now,
            .request_timeout = timeout,
        });
    }
    std::expected<std::string, std::string> call(const std::string& verb, const std::string& args_json = "{}") const {
        auto args = base::json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        return plugin().call(verb, args ? *args : base::json::Value(), std::nullopt);
    }
    // The answer, or the failure marked so a test sees which it was.
    [[nodiscard]] std::string text(const std::string& verb, const std::string& args_json = "{}") const {
        auto answer = call(verb, args_json);
        return answer ? *answer : "ERROR: " + answer.error();
    }
    [[nodiscard]] std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.target);
        return out;
    }
};

// A JSON agent.
inline std::string agent_json(const std::string& id, const std::string& name, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","name":")" + name + "\"" + extra + "}";
}

// The id of agent n (1-based): 00000000-0000-0000-0000-0000000000nn.
inline std::string agent_id(int n) {
    return fmt::format("00000000-0000-0000-0000-{:012}", n);
}

} // namespace torvane_test
