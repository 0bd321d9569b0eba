#include "app/kestrin_host_service.hpp"

#include <gtest/gtest.h>

using namespace tallowin;

namespace {

std::shared_ptr<hub::HubClient> client_in(hub::SignInStatus status) {
    auto client = hub::HubClient::create({}, std::make_shared<const std::function<void()>>([] {}));
    client->set_status(std::move(status));
    return client;
}

TEST(KestrinCatalogAccess, FromTheHubClientsSignInState) {
    const struct {
        const char* what;
        std::shared_ptr<hub::HubClient> client;
        kestrin::CatalogAccess want;
    } cases[] = {
        {"no client", nullptr, kestrin::NotSignedIn{0}},
        {"reading the keychain", client_in(hub::ReadingKeychain{}), kestrin::NotSignedIn{0}},
        {"signed out", client_in(hub::SignedOut{}), kestrin::NotSignedIn{1}},
        {"waiting on the browser", client_in(hub::WaitingOnBrowser{}), kestrin::NotSignedIn{1}},
        {"signed in, no Meridel", client_in(hub::SignedIn{}), kestrin::NotSignedIn{2}},
    };
    for (const auto& c : cases) EXPECT_EQ(app::catalog_access_of(c.client), c.want) << c.what;
}

TEST(KestrinCatalogAccess, ASessionIsReadyAtItsBridgeAddress) {
    auto client = client_in(hub::SignedIn{});
    auto session = std::make_shared<hub::HubSession>();
    session->base_url = "https://m.example.com";
    session->token = "meridel-token";
    session->hub_token = "hub-token";
    session->meridel.id = "mer-1";
    client->publish_session(session);
    EXPECT_EQ(app::catalog_access_of(client),
              kestrin::CatalogAccess(kestrin::Ready{{"https://m-grpc.example.com", "meridel-token", "mer-1"}}));

    // No address can be made from a plain-HTTP origin without [hub] grpc_url.
    auto local = client_in(hub::SignedIn{});
    auto plain = std::make_shared<hub::HubSession>(*session);
    plain->base_url = "http://127.0.0.1:8080";
    local->publish_session(plain);
    EXPECT_EQ(app::catalog_access_of(local), kestrin::CatalogAccess(kestrin::Unreachable{}));
}

} // namespace
