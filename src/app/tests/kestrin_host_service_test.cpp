/*
 * Checks how a hub client's sign-in state and session map to catalog access, and that a kept grant
 * reaches disk in a form the loader can read. The access tests put a client into a state and
 * compare the whole result. The grant test goes through the service and then reads the file and
 * its permissions directly.
 */
#include "app/kestrin_host_service.hpp"
#include "kestrin/host/records.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tallowin;

namespace {

std::shared_ptr<hub::HubClient> client_in(hub::SignInStatus status) {
    auto client = hub::HubClient::create({}, std::make_shared<const std::function<void()>>([] {}));
    client->set_status(std::move(status));
    return client;
}

// A null client is valid input and gives the same answer as a keychain still being read. Being
// signed in without a session is still NotSignedIn, with its own number.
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

// The address comes from the session's base_url by adding "-grpc" to the first host label:
// m.example.com becomes m-grpc.example.com. The two tokens differ so that passing on hub_token
// instead of token would fail.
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
    // Copied, because the first client was given the original through a shared pointer and
    // changing base_url there would alter that object too.
    auto plain = std::make_shared<hub::HubSession>(*session);
    plain->base_url = "http://127.0.0.1:8080";
    local->publish_session(plain);
    EXPECT_EQ(app::catalog_access_of(local), kestrin::CatalogAccess(kestrin::Unreachable{}));
}

} // namespace

namespace {

TEST(KestrinHostService, AKeptYesIsWhatTheNextStartReads) {
    testing_support::TempDir dir("kestrin-service-grants");
    const kestrin::GrantRecord grant{.source = "folder:/k/notes", .slug = "notes", .digest = "sha256:aa",
                                     .capabilities = {"CANVAS"}, .host_calls = {"tallowin:theme.read"},
                                     .image_hosts = {}, .granted_at = {}, .granted = {"CANVAS"},
                                     .granted_verbs = {"tallowin:theme.read"}, .title = "Notes"};
    // The file is loaded in the very next statement, so keep_grant must have finished writing by
    // then.
    app::start_kestrin_service(std::nullopt, dir.path(), {})->keep_grant(grant);
    const auto loaded = kestrin::load_grants(dir / "kestrins/grants.json");
    // Stops the test here on a wrong count, since the lines below index the first element.
    ASSERT_EQ(loaded.grants.size(), 1U);
    EXPECT_EQ(loaded.grants[0].granted_verbs, grant.granted_verbs);
    // The grant was passed in with an empty granted_at, so the time is filled in on the way to the
    // loaded record.
    EXPECT_FALSE(loaded.grants[0].granted_at.empty());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "kestrins/grants.json").c_str(), &st), 0);
    // The mask drops the file type bits. Only the owner may read or write the file, and only the
    // owner may enter its directory.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat((dir / "kestrins").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
}

} // namespace
