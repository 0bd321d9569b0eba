// Fuzzy score, the agent bridge's address and the machine-name rule.

#include "app/agent_bridge.hpp"
#include "ui/fuzzy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tallowin {
namespace {

TEST(FuzzyScore, Cases) {
    struct Case {
        const char* text;
        const char* query;
        long score;
    };
    // A match scores 5, and each match directly after the previous one scores 3 more than it did;
    // a gap drops back to 5, so "xabxc" gives 18. A query that cannot be found in order gets -1,
    // which stays distinct from the 0 of an empty query.
    const Case cases[] = {
        {"abc", "", 0},
        {"a-b-c", "abc", 15},      // three single matches
        {"abc", "abc", 24},        // 5 + 8 + 11
        {"cba", "abc", -1},        // out of order
        {"xabxc", "abc", 5 + 8 + 5},
        {"new tab", "nt", 10},
        {"ab", "abc", -1},
        {"café", "fé", 13},        // characters, not bytes
        {"Abc", "abc", -1},        // compared as given
    };
    for (const auto& c : cases) EXPECT_EQ(text::fuzzy_score(c.text, c.query), c.score) << c.text << " / " << c.query;
}

TEST(AgentBridge, DerivedAddresses) {
    struct Case {
        const char* base;
        std::optional<std::string> want;
    };
    // "-grpc" joins the first label of an https host, while path, query and a trailing dot are
    // dropped. A port, user info, an IP address, a single label or a missing scheme gives no
    // address.
    const Case cases[] = {
        {"https://m.example.com", "https://m-grpc.example.com"},
        {"https://m.example.com/api/v1?x=1", "https://m-grpc.example.com"},
        {"https://m.example.com.", "https://m-grpc.example.com"},
        {"https://a.b.c.example.com", "https://a-grpc.b.c.example.com"},
        {"http://m.example.com", std::nullopt},
        {"https://localhost", std::nullopt},
        {"https://192.168.1.10", std::nullopt},
        {"https://m.example.com:8443", std::nullopt},
        {"https://user@m.example.com", std::nullopt},
        {"https://user:pw@m.example.com", std::nullopt},
        {"https://[::1]", std::nullopt},
        {"https://", std::nullopt},
        {"m.example.com", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app::derive_agent_bridge_address(c.base), c.want) << c.base;
    // A configured address wins and is returned as given, even with a port that a derived one may
    // not have.
    EXPECT_EQ(app::agent_bridge_address(std::string("https://grpc.internal:9000"), "https://m.example.com"),
              "https://grpc.internal:9000");
    // Blank text counts as not configured.
    EXPECT_EQ(app::agent_bridge_address(std::string("  "), "https://m.example.com"), "https://m-grpc.example.com");
}

} // namespace
} // namespace tallowin
