// The surface probe against a loopback Meridel: its catalog, the readiness of
// the surfaces it leaves out, and what ends up stored for the routing.

#include "hub/catalog.hpp"

#include "hub/tests/fake_hub.hpp"

#include <gtest/gtest.h>

using namespace tallowin::hub;
using hub_test::FakeHub;
using hub_test::Response;

namespace {

// Used both to script the replies and to look up the recorded requests, so the two sides can't
// drift apart.
constexpr const char* kCatalogPath = "/api/platform/apps/catalog";

// The hub token and the scoped token differ by default, so the authorization header of a recorded
// request tells which one was sent. Passing "hub-tok" as the scoped token makes them equal, which
// the case without a second attempt relies on.
SharedSession session_on(const FakeHub& meridel, std::string scoped = "scoped") {
    auto s = std::make_shared<HubSession>();
    s->meridel.slug = "acme";
    s->base_url = meridel.url();
    s->hub_token = "hub-tok";
    s->token = std::move(scoped);
    return s;
}

std::string readiness_path(std::string_view surface) {
    return "/" + std::string(surface) + "/actuator/health/readiness";
}

} // namespace

TEST(HubSurfaceProbe, StoresTheCatalogAndTheUnlistedSurfacesThatAnswer) {
    hub_test::LogLines log;
    FakeHub meridel;
    // Slugs are trimmed and lower-cased before they are compared: " Kilnor " and "kilnor" end up
    // as one app, with the "x" that only the second entry carries. The blank slug is dropped,
    // which leaves two apps. An entry without "online", like parlen, counts as offline.
    meridel.answer(kCatalogPath, {Response::json(200, R"([{"slug":" Kilnor ","online":true},)"
                                                      R"({"slug":"kilnor","online":true,"apiBaseUrl":"x"},)"
                                                      R"({"slug":"parlen"},{"slug":"  "}])")});
    // Letter case in the status is ignored but blanks are not trimmed: "up" counts as serving,
    // while " UP" is refused just as "DOWN" is.
    meridel.answer(readiness_path("torvane"), {Response::json(200, R"({"status":"up"})")});
    meridel.answer(readiness_path("epistra"), {Response::json(200, R"({"status":"DOWN"})")});
    meridel.answer(readiness_path("scrivet"), {Response::json(200, R"({"status":" UP"})")});
    auto client = hub_test::client_for(meridel.url());
    const auto session = session_on(meridel);
    // The session has to be published before the probe, since a catalog is kept only while the
    // client still holds the session it was fetched for.
    client->publish_session(session);

    probe_surfaces(*client, *session);
    const auto catalog = client->catalog();
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->meridel_slug, "acme");
    EXPECT_EQ(catalog->origin, meridel.url());
    ASSERT_EQ(catalog->apps.size(), 2u);
    EXPECT_EQ(catalog->apps.at("kilnor").api_base_url, "x");
    EXPECT_EQ(catalog->serving, (std::set<std::string, std::less<>>{"torvane"}));
    // Every surface the catalog left out was asked, kilnor and parlen not.
    EXPECT_EQ(meridel.count(), 6u);
    EXPECT_EQ(meridel.seen(kCatalogPath).at(0).request.header("authorization"), "Bearer hub-tok");
    const auto lines = log.texts("tallowin::hub");
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, so the probe may log other lines before its summary.
    EXPECT_EQ(lines.back(), "hub :: acme has kilnor, parlen (offline) — and, unlisted but serving, torvane");
}

TEST(HubSurfaceProbe, NothingIsStoredWithoutAUsableCatalog) {
    struct Case {
        const char* name;
        std::vector<Response> replies;
        std::string scoped;
        std::size_t catalog_calls;
        std::string line_start;
    };
    // A null body, a blank one and a 204 all end in this same text. An empty array is different:
    // it is a readable catalog with nothing in it and gets its own line, though it isn't stored
    // either.
    const std::string none = "hub :: no app catalog for acme (the service answered something tallowin does not "
                             "understand for this call: it is empty) — surface tools stay on and answer per call";
    // A refusal of the hub token is tried again with the scoped token only if that is a different
    // one. With 403 then 500 there are two calls and the line names the 500, the last answer; with
    // equal tokens the 401 stands after one call.
    const std::vector<Case> cases = {
        {"null", {Response::json(200, "null")}, "scoped", 1, none},
        {"blank", {Response::json(200, "  ")}, "scoped", 1, none},
        {"no content", {Response::text(204, "")}, "scoped", 1, none},
        {"empty array", {Response::json(200, "[]")}, "scoped", 1, "hub :: the app catalog for acme is empty"},
        {"an object", {Response::json(200, R"({"apps":[]})")}, "scoped", 1,
         "hub :: no app catalog for acme ("},
        {"refused, same token", {Response::json(401, "")}, "hub-tok", 1,
         "hub :: no app catalog for acme (HTTP 401) — surface tools stay on and answer per call"},
        {"refused, then the scoped token", {Response::json(403, ""), Response::json(500, "")}, "scoped", 2,
         "hub :: no app catalog for acme (HTTP 500)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub_test::LogLines log;
        FakeHub meridel;
        meridel.answer(kCatalogPath, c.replies);
        auto client = hub_test::client_for(meridel.url());
        const auto session = session_on(meridel, c.scoped);
        client->publish_session(session);
        probe_surfaces(*client, *session);
        EXPECT_FALSE(client->catalog());
        const auto seen = meridel.seen(kCatalogPath);
        // Has to stop the test on a mismatch, because the check below indexes the second request.
        ASSERT_EQ(seen.size(), c.catalog_calls);
        if (c.catalog_calls == 2) {
            EXPECT_EQ(seen[1].request.header("authorization"), "Bearer scoped");
        }
        const auto lines = log.texts("tallowin::hub");
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with(c.line_start)) << lines.back();
    }
}

TEST(HubSurfaceProbe, ACatalogForAnEarlierSessionIsDropped) {
    FakeHub meridel;
    meridel.answer(kCatalogPath, {Response::json(200, R"([{"slug":"kilnor"}])")});
    auto client = hub_test::client_for(meridel.url());
    const auto session = session_on(meridel);
    // A copy that differs only in its slug, so the address and both tokens would still fit. The
    // fetched catalog must be dropped all the same, and again below when no session is held at
    // all.
    auto other = std::make_shared<HubSession>(*session);
    other->meridel.slug = "beta";
    client->publish_session(other);
    probe_surfaces(*client, *session);
    EXPECT_FALSE(client->catalog());
    client->clear_session();
    probe_surfaces(*client, *session);
    EXPECT_FALSE(client->catalog());
}
