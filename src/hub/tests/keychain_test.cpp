#include "hub/boot.hpp"
#include "hub/keychain.hpp"

#include "hub/tests/support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tallowin::hub {
namespace {

// The keyring itself is exercised by hub_keyring_tests on a private bus; here
// the store is out of reach, as on a machine with no keyring running.
TEST(HubKeychain, NoKeyringIsReportedAndStartUpEndsSignedOut) {
    hub_test::CleanEnv clean;
    hub_test::EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallowin-test-bus");
    hub_test::LogLines log;
    const std::string said = ": no Secret Service answers on the session bus — start a keyring such as gnome-keyring (";
    auto read = auth::keychain_get("primary:hub.example");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().text.starts_with("keychain read primary:hub.example" + said)) << read.error().text;
    EXPECT_TRUE(read.error().no_store);
    auto write = auth::save_meridel_token("hub.example", "acme", "t");
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().text.starts_with("keychain write meridel2:hub.example/acme" + said)) << write.error().text;
    auto drop = auth::keychain_delete("primary:hub.example");
    ASSERT_FALSE(drop);
    EXPECT_TRUE(drop.error().text.starts_with("keychain delete primary:hub.example" + said)) << drop.error().text;

    auto client = HubClient::create(HubConfig{"https://hub.example", std::nullopt, std::nullopt},
                                    std::make_shared<const std::function<void()>>([] {}));
    bool resolved = false;
    RestoreSteps steps; // the system's store, as the application uses it
    steps.resolve_session = [&](const SignInRun&, std::string, std::string, std::optional<std::string>) { resolved = true; };
    restore_sign_in(*client, steps);
    EXPECT_FALSE(resolved);
    const std::string reported = client->last_message().value_or("");
    EXPECT_TRUE(reported.starts_with("keychain: keychain read primary:hub.example" + said)) << reported;
    EXPECT_TRUE(std::holds_alternative<SignedOut>(client->status()));
}

} // namespace
} // namespace tallowin::hub
