#pragma once
// A hosted-service plug-in against a loopback Meridel: a hub client signed in
// on it (each surface a path under it), and the plug-in asking that client.

#include "hub/client.hpp"
#include "testing/http_server.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace plugins_test {

using testing_support::Response;

inline constexpr const char* kUserId = "0f8fad5b-D9CB-469f-a165-70867728950e";

template <class P>
struct SignedIn {
    testing_support::HttpServer server;
    std::shared_ptr<tallowin::hub::HubClient> client =
        tallowin::hub::HubClient::create(tallowin::hub::HubConfig{"https://hub.example", std::nullopt, std::nullopt},
                                         std::make_shared<const std::function<void()>>([] {}));

    explicit SignedIn(std::string user_id = kUserId, std::string user_name = "ann") {
        auto s = std::make_shared<tallowin::hub::HubSession>();
        s->hub_url = server.base_url();
        s->base_url = server.base_url() + "/";
        s->meridel.slug = "acme";
        s->token = "meridel-token";
        s->user.id = std::move(user_id);
        s->user.username = std::move(user_name);
        client->publish_session(s);
    }

    [[nodiscard]] P plugin() const {
        return P([c = client] { return std::shared_ptr<const tallowin::hub::HubClient>(c); });
    }
    std::expected<std::string, std::string> call(const std::string& verb, const std::string& args_json = "{}") {
        auto args = base::json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        return plugin().call(verb, args ? *args : base::json::Value(), std::nullopt);
    }
    // The one request the call made, or an empty one.
    [[nodiscard]] testing_support::RecordedRequest only_request() const {
        const auto all = server.requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? testing_support::RecordedRequest{} : all.front();
    }
};

} // namespace plugins_test
