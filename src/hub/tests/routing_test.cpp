#include "hub/routing.hpp"
#include "hub/tests/support.hpp"

#include <gtest/gtest.h>

using namespace tallowin::hub;

namespace {

HubSession acme_session(std::string base = "https://m.example") {
    HubSession s;
    s.hub_url = "https://hub.example";
    s.hub_key = "hub.example";
    s.meridel.slug = "acme";
    s.base_url = std::move(base);
    s.token = "meridel-token";
    return s;
}

SurfaceCatalog catalog_with(std::string api_base, std::set<std::string, std::less<>> serving = {}) {
    SurfaceCatalog c{"acme", "https://m.example", {}, std::move(serving)};
    c.apps["kilnor"] = CatalogApp{"kilnor", "Kilnor", std::move(api_base), "", "app", true};
    return c;
}

} // namespace

TEST(SurfaceRouting, Routes) {
    const HubSession session = acme_session();
    const SurfaceCatalog other_slug{"beta", "https://m.example", {}, {}};
    const SurfaceCatalog other_origin{"acme", "https://m.example/", {}, {}};
    const SurfaceCatalog listed = catalog_with(" https://M.example/kilnor/ ");
    const SurfaceCatalog off_host = catalog_with("https://elsewhere.example/kilnor");
    const SurfaceCatalog plain_http = catalog_with("http://m.example/kilnor");
    const SurfaceCatalog other_port = catalog_with("https://m.example:8443/kilnor");
    const SurfaceCatalog no_base = catalog_with("  ");
    const SurfaceCatalog serving{"acme", "https://m.example", {}, {"kilnor"}};
    const SurfaceCatalog neither{"acme", "https://m.example", {}, {"forge"}};
    struct Case {
        const char* what;
        const SurfaceCatalog* catalog;
        const char* name;
        SurfaceRoute route;
    };
    const Case cases[] = {
        {"no catalog", nullptr, "kilnor", RouteUnknown{}},
        {"another Meridel's catalog", &other_slug, "kilnor", RouteUnknown{}},
        {"another origin's catalog", &other_origin, "kilnor", RouteUnknown{}},
        {"listed on the origin", &listed, "kilnor", RouteListed{"https://M.example/kilnor"}},
        {"listed, name in capitals", &listed, "KILNOR", RouteListed{"https://M.example/kilnor"}},
        {"listed on another host", &off_host, "kilnor", RoutePath{"https://m.example/kilnor"}},
        {"listed over http", &plain_http, "kilnor", RoutePath{"https://m.example/kilnor"}},
        {"listed on another port", &other_port, "kilnor", RoutePath{"https://m.example/kilnor"}},
        {"listed without a base", &no_base, "Kilnor", RoutePath{"https://m.example/Kilnor"}},
        {"unlisted but serving", &serving, "KILNOR", RoutePath{"https://m.example/kilnor"}},
        {"neither", &neither, "KILNOR", RouteAbsent{}},
    };
    for (const auto& c : cases) EXPECT_EQ(route_surface(c.catalog, session, c.name), c.route) << c.what;
}

TEST(SurfaceRouting, AnOffOriginBaseIsLoggedOnce) {
    const HubSession session = acme_session();
    hub_test::LogLines log;
    (void)route_surface(nullptr, session, "kilnor");
    const SurfaceCatalog no_base = catalog_with("");
    (void)route_surface(&no_base, session, "kilnor");
    const SurfaceCatalog off_host = catalog_with("https://elsewhere.example/kilnor/");
    (void)route_surface(&off_host, session, "Kilnor");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, base::log::Level::Debug);
    EXPECT_EQ(lines[0].text, "hub :: catalog base for Kilnor (https://elsewhere.example/kilnor) is off the Meridel "
                             "origin — using the path mount");
}

TEST(SurfaceRouting, RequireSurface) {
    auto client = HubClient::create({}, std::make_shared<const std::function<void()>>([] {}));
    client->set_status(SignedIn{"https://hub.example", {}});
    client->publish_session(std::make_shared<HubSession>(acme_session()));
    EXPECT_EQ(require_surface(client.get(), "kilnor"), std::nullopt);  // no catalog yet
    client->set_catalog(SurfaceCatalog{"acme", "https://m.example", {}, {"forge"}});
    EXPECT_EQ(require_surface(client.get(), "KILNOR"), "KILNOR is not on the acme Meridel");
    EXPECT_EQ(require_surface(client.get(), "forge"), std::nullopt);
    client->set_catalog(catalog_with("https://elsewhere.example"));
    EXPECT_EQ(require_surface(client.get(), "kilnor"), std::nullopt);
    // A catalog read before the Meridel changed is not used.
    client->publish_session(std::make_shared<HubSession>(acme_session("https://n.example")));
    client->set_catalog(SurfaceCatalog{"acme", "https://m.example", {}, {}});
    EXPECT_EQ(require_surface(client.get(), "kilnor"), std::nullopt);
}

TEST(SurfaceRouting, Helpers) {
    EXPECT_EQ(path_mount_url("https://a/", "/x/"), "https://a/x");
    EXPECT_EQ(path_mount_url("https://a///", "x"), "https://a/x");
    const std::pair<const char*, std::optional<std::string_view>> schemes[] = {
        {"HTTPS://x", "https"}, {" http://x", "http"}, {"ftp://x", std::nullopt},
        {"x.example", std::nullopt}, {"https:/x", std::nullopt},
    };
    for (const auto& [url, scheme] : schemes) EXPECT_EQ(url_scheme(url), scheme) << url;
}

TEST(SurfaceRouting, AgentServiceFollowsTheSession) {
    auto client = HubClient::create({}, std::make_shared<const std::function<void()>>([] {}));
    const TorvaneSettings loaded{"http://localhost:8091", "http://localhost:9091", std::nullopt, false};
    EXPECT_EQ(torvane_settings(loaded, nullptr), loaded);
    EXPECT_EQ(torvane_settings(loaded, client.get()), loaded);  // no session
    client->publish_session(std::make_shared<HubSession>(acme_session("https://M.example:8443//")));
    EXPECT_EQ(torvane_settings(loaded, client.get()),
              (TorvaneSettings{"https://M.example:8443/torvane", "https://m.example:9091", "meridel-token", false}));
    client->publish_session(std::make_shared<HubSession>(acme_session("https://Acme.Example/")));
    EXPECT_EQ(torvane_settings(loaded, client.get()),
              (TorvaneSettings{"https://Acme.Example/torvane", "https://acme.example:9091", "meridel-token", false}));
    client->publish_session(std::make_shared<HubSession>(acme_session("https://[::1]:8443")));
    EXPECT_EQ(torvane_settings(loaded, client.get()).grpc, "https://[::1]:9091");
    const TorvaneSettings configured{"http://r", "http://g", "mine", true};
    EXPECT_EQ(torvane_settings(configured, client.get()), configured);
}
