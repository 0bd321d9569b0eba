#include "plugins/kilnor/code/reply.hpp"
#include "plugins/kilnor/vibes/reviews.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace code = tallowin::plugins::kilnor_code;
namespace vibes = tallowin::plugins::kilnor_vibes;
using tallowin::plugins::SurfaceError;
using testing_support::HttpServer;
using testing_support::Response;

namespace {

constexpr std::chrono::seconds kForgeReplyLimit{30};

std::expected<std::optional<code::Insights>, SurfaceError> forge_insights(HttpServer& server, Response response) {
    server.enqueue(std::move(response));
    return code::get_json<code::Insights>(server.base_url() + "/api/vibes/v/insights", "tok", kForgeReplyLimit);
}

} // namespace

TEST(ForgeReply, ABlankBodyOrNullIsNoRecord) {
    HttpServer server;
    for (const std::string body : {"", "  \n\t", "null", " null ", "\u00a0\u00a0"}) {
        auto reply = forge_insights(server, Response::json(200, body));
        ASSERT_TRUE(reply) << "[" << body << "] " << reply.error().display();
        EXPECT_FALSE(*reply) << "[" << body << "]";
    }
    auto record = forge_insights(server, Response::json(200, R"({"vibeId": ""})"
                                                             "\r\n "));
    ASSERT_TRUE(record) << record.error().display();
    ASSERT_TRUE(*record);
    EXPECT_EQ(**record, code::Insights{});
}

const std::string kNotUnderstood = "the service answered something tallowin does not understand for this call";

TEST(ForgeReply, ABodyThatDoesNotReadIsOneDecodeSentence) {
    const std::string page =
        "<!doctype html><html><head><title>Not here</title></head><body>" + std::string(300, 'x') + "</body></html>";
    const std::string long_text(301, 'y');
    struct Case {
        Response response;
        std::string display; // empty: the record reads
    };
    const std::vector<Case> cases = {
        {Response::json(200, "\u00a0{}"), kNotUnderstood},
        {Response::json(200, "{}x"), kNotUnderstood},
        {Response::json(200, "{} {}"), kNotUnderstood},
        {Response::json(200, long_text), kNotUnderstood},
        {Response::text(200, page, "text/html; charset=utf-8"),
         "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel"},
        {Response::text(200, page, "text/plain"), kNotUnderstood},
        {Response::text(200, R"({"vibeId": "v", "riskScore": 4})", "text/html"), ""},
        {Response::json(200, R"({"riskScore": 4, "headSha": "a", "headSha": "b"})"),
         kNotUnderstood + ": it gives `headSha` twice"},
    };
    HttpServer server;
    for (const Case& c : cases) {
        auto reply = forge_insights(server, c.response);
        if (c.display.empty()) {
            ASSERT_TRUE(reply) << reply.error().display();
            ASSERT_TRUE(*reply);
            EXPECT_EQ((*reply)->risk_score, 4);
            continue;
        }
        ASSERT_FALSE(reply) << c.display;
        EXPECT_EQ(reply.error().kind, SurfaceError::Kind::Decode);
        EXPECT_TRUE(reply.error().display().starts_with(c.display)) << reply.error().display();
    }

    // In words, never the reader's wording or the body itself.
    auto trailing = forge_insights(server, Response::json(200, "{}x"));
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().text, kNotUnderstood + ": it is not JSON");
    auto cut = forge_insights(server, Response::json(200, long_text));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text.find("yyy"), std::string::npos) << cut.error().text;
    auto plain_page = forge_insights(server, Response::text(200, page, "text/plain"));
    ASSERT_FALSE(plain_page);
    EXPECT_EQ(plain_page.error().text, kNotUnderstood + ": it is not JSON");
}

TEST(ForgeReply, ListReviewsAsksTheForgeAndKeepsItsOrder) {
    HttpServer server;
    const tallowin::plugins::kilnor::KilnorApi api{server.base_url() + "/api", "forge-token"};
    server.enqueue(Response::json(200, R"([{"id": "r1", "status": "RUNNING"}, {"id": "r2", "tokensUsed": -5}])"));
    auto runs = vibes::list_reviews(api, "0b6f3c1e-8d2a-4c7e-9f10-5a4b3c2d1e0f");
    ASSERT_TRUE(runs) << runs.error().display();
    ASSERT_EQ(runs->size(), 2U);
    EXPECT_EQ((*runs)[0].status, "RUNNING");
    EXPECT_EQ((*runs)[1].tokens_used, -5);
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/vibes/0b6f3c1e-8d2a-4c7e-9f10-5a4b3c2d1e0f/insights/reviews");
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(request.header("authorization"), "Bearer forge-token");
    EXPECT_EQ(request.header("user-agent"), "tallowin/0.15.0");

    for (const char* body : {"", "null", "[]"}) {
        server.enqueue(Response::json(200, body));
        auto none = vibes::list_reviews(api, "v");
        if (std::string_view(body) != "[]") {
            ASSERT_FALSE(none) << body;
            EXPECT_EQ(none.error().display(), "the service answered something tallowin does not understand for this call: it is empty") << body;
            continue;
        }
        ASSERT_TRUE(none) << body << ": " << none.error().display();
        EXPECT_TRUE(none->empty()) << body;
    }
    for (const char* body : {"{}", R"([{"id": "a"}, "b", {"id": "c"}])", R"([{"id": "a", "tokensUsed": 12.0}])",
                             R"([{"status": "RUNNING"}])"}) {
        server.enqueue(Response::json(200, body));
        auto bad = vibes::list_reviews(api, "v");
        ASSERT_FALSE(bad) << body;
        EXPECT_EQ(bad.error().kind, SurfaceError::Kind::Decode) << body;
        EXPECT_TRUE(bad.error().text.starts_with(kNotUnderstood + ": ")) << bad.error().text;
    }

    // An id that is no UUID cannot change the request.
    for (const auto& [id, path] :
         std::vector<std::pair<std::string, std::string>>{{"../x?y#z", "..%2Fx%3Fy%23z"}, {"..", "%2E%2E"}}) {
        server.enqueue(Response::json(200, "[]"));
        ASSERT_TRUE(vibes::list_reviews(api, id));
        EXPECT_EQ(server.requests().back().target, "/api/vibes/" + path + "/insights/reviews");
    }

    server.enqueue(Response::json(500, R"({"message": "down"})"));
    auto failed = vibes::list_reviews(api, "v");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "HTTP 500: down");
}
