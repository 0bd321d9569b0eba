#pragma once
// The feed plug-in's verbs against a loopback feed that the test scripts.

#include "plugins/epistra/verbs.hpp"
#include "testing/http_server.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace epistra_test {

using testing_support::Response;

inline constexpr const char* kEnclave = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

struct Feed {
    testing_support::HttpServer server;
    std::chrono::milliseconds timeout{20'000};

    [[nodiscard]] tallowin::plugins::epistra::FeedCall call_to() const {
        return {timeout, server.base_url() + "/feed", "feed-token"};
    }
    tallowin::plugins::epistra::Answer call(const std::string& verb, const std::string& args_json = "{}") const {
        auto args = base::json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        return tallowin::plugins::epistra::tools(call_to(), verb, args ? *args : base::json::Value());
    }
    // The text of a call that must succeed, or its error for the failure message.
    std::string text(const std::string& verb, const std::string& args_json = "{}") const {
        auto answer = call(verb, args_json);
        EXPECT_TRUE(answer) << verb << " " << args_json << ": " << answer.error();
        return answer ? *answer : answer.error();
    }
};

} // namespace epistra_test
