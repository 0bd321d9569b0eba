#include "plugins/torvane/records.hpp"

#include <gtest/gtest.h>

namespace {

namespace pt = tallowin::plugins::torvane;

std::string error_of(const auto& result) { return result ? std::string("(read)") : result.error().message; }

TEST(TorvanePluginRecords, TAgentTakesDefaultsAndKeepsTheStatusAsSent) {
    // An agent is one only with its id.
    EXPECT_TRUE(error_of(pt::read_agent("{}")).starts_with("missing field `id`"));
    EXPECT_TRUE(error_of(pt::read_agent(R"({"name":"Scout","status":"active"})")).starts_with("missing field `id`"));
    EXPECT_FALSE(pt::read_agent("[]"));
    auto paused = pt::read_agent(R"({"status":"paused","id":"{0F3C2A9E-5B7D-4C1E-9A2B-6D8E4F1A7C30}","x":[{}]})");
    ASSERT_TRUE(paused) << paused.error().message;
    EXPECT_EQ(paused->status, "paused");
    EXPECT_EQ(paused->id.text(), "0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30");
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"id":"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30","name":null})", "invalid type: null, expected a string"},
        {R"({"id":null})", "invalid type: null, expected a formatted UUID string"},
        {R"({"id":"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30","name":"a","name":"b"})", "duplicate field `name`"},
        {R"({"id":"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30","totalExecutions":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"null", "invalid type: null, expected struct TAgent"},
        {R"(["00000000-0000-0000-0000-000000000000","n","d","","","",0,0,0,null,null,null,1])",
         "invalid length 13, expected fewer elements in array"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(error_of(pt::read_agent(c.text)).starts_with(c.error)) << c.text << "\n" << error_of(pt::read_agent(c.text));
    EXPECT_FALSE(pt::read_agents(R"([{}, {"name":null}])"));
    EXPECT_FALSE(pt::read_agents(R"([{"name":"Scout"}])"));
}

TEST(TorvanePluginRecords, TSessionReadsWhatChatSessionsRefuse) {
    auto session = pt::read_session(R"({"sessionId":"s","messageCount":3000000000,"identityId":"i","agentId":7})");
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(session->message_count, 3000000000);
    EXPECT_EQ(session->identity_id, "i");
    EXPECT_TRUE(error_of(pt::read_session("{}")).starts_with("missing field `sessionId`"));
    auto positional = pt::read_session(R"(["s",null,5])");
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(positional->started_at, 5);
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"sessionId":"s","isEncrypted":null})", "invalid type: null, expected a boolean"},
        {R"({"sessionId":"s","startedAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"sessionId":"s","startedAt":1e3})", "invalid type"},
        {R"({"sessionId":"a","sessionId":"b"})", "duplicate field `sessionId`"},
        {"null", "invalid type: null, expected struct TSession"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(error_of(pt::read_session(c.text)).starts_with(c.error)) << c.text << "\n" << error_of(pt::read_session(c.text));
    EXPECT_EQ(pt::read_sessions(" [] ")->size(), 0u);
}

TEST(TorvanePluginRecords, THitKeepsWhatTheClientsHitRefuses) {
    auto hits = pt::read_hits(
        R"([{"storeId":"not a uuid","relatedEntities":null,"kind":7,"position":3000000000,"score":2},["m","c",1.5,"t"],[]])");
    ASSERT_TRUE(hits) << hits.error().message;
    ASSERT_EQ(hits->size(), 3u);
    EXPECT_EQ(hits->at(0).position, 3000000000);
    EXPECT_EQ(hits->at(0).score, 2.0);
    EXPECT_EQ(hits->at(1), (pt::THit{.store_name = "m", .content = "c", .score = 1.5, .title = "t"}));
    EXPECT_EQ(hits->at(2), pt::THit{});
    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {R"([{"title":5}])", "invalid type: integer `5`, expected a string"},
        {R"([{"score":null}])", "invalid type: null"},
        {R"([null])", "invalid type: null, expected struct THit"},
        {"null", "invalid type: null, expected a sequence"},
    };
    for (const auto& c : refused)
        EXPECT_TRUE(error_of(pt::read_hits(c.text)).starts_with(c.error)) << c.text << "\n"
                                                                          << error_of(pt::read_hits(c.text));
}

} // namespace
