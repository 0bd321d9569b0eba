#pragma once
// The tracker plug-in against a loopback Meridel: a hub client signed in on
// it (tracker under "/briskel"), and the plug-in asking that client.

#include "plugins/briskel/plugin.hpp"

#include "hub/client.hpp"
#include "testing/http_server.hpp"

#include "base/json.hpp"

#include <memory>
#include <string>

namespace briskel_test {

using testing_support::Response;

inline constexpr const char* kUserId = "0f8fad5b-D9CB-469f-a165-70867728950e";

struct Tracker {
    testing_support::HttpServer server;
    std::shared_ptr<tallowin::hub::HubClient> client =
        tallowin::hub::HubClient::create(tallowin::hub::HubConfig{"https://hub.example", std::nullopt, std::nullopt},
                                         std::make_shared<const std::function<void()>>([] {}));

    explicit Tracker(std::string user_id = kUserId, std::string user_name = "ann") {
        auto s = std::make_shared<tallowin::hub::HubSession>();
        s->hub_url = server.base_url();
        s->base_url = server.base_url() + "/";
        s->meridel.slug = "acme";
        s->token = "meridel-token";
        s->user.id = std::move(user_id);
        s->user.username = std::move(user_name);
        client->publish_session(s);
    }

    [[nodiscard]] tallowin::plugins::BriskelPlugin plugin() const {
        return tallowin::plugins::BriskelPlugin([c = client] { return std::shared_ptr<const tallowin::hub::HubClient>(c); });
    }
    std::expected<std::string, std::string> call(const std::string& verb, const std::string& args_json = "{}") {
        auto args = base::json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        return plugin().call(verb, *args, std::nullopt);
    }
    // The one request the call made, or an empty one.
    [[nodiscard]] testing_support::RecordedRequest only_request() const {
        const auto all = server.requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? testing_support::RecordedRequest{} : all.front();
    }
};

} // namespace briskel_test
