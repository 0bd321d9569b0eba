// Runs on a private session bus with an unlocked gnome-keyring (with_keyring.sh).
#include "hub/boot.hpp"
#include "hub/keychain.hpp"
#include "platform/credential_store.hpp"

#include "hub/tests/support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tallowin::hub {
namespace {

constexpr const char* kSecret = "hubpat-SECRET-0123456789";

// A read as a short text: "none", "=<secret>" or "error: <why>".
std::string shown(const std::expected<std::optional<std::string>, platform::CredentialError>& r) {
    if (!r) return "error: " + r.error().message;
    return *r ? "=" + **r : "none";
}
std::string shown(const std::expected<std::optional<std::string>, auth::KeychainError>& r) {
    if (!r) return "error: " + r.error().text;
    return *r ? "=" + **r : "none";
}

TEST(CredentialStore, StoresReadsBackReplacesAndDeletes) {
    hub_test::LogLines log;
    const platform::CredentialStore store;
    ASSERT_EQ(shown(store.get("tallowin-test", "a:b/c.d")), "none");
    ASSERT_TRUE(store.set("tallowin-test", "a:b/c.d", kSecret)) << store.set("tallowin-test", "a:b/c.d", kSecret).error().message;
    EXPECT_EQ(shown(store.get("tallowin-test", "a:b/c.d")), "=" + std::string(kSecret));
    // Another service or account is another entry.
    EXPECT_EQ(shown(store.get("tallowin-other", "a:b/c.d")), "none");
    EXPECT_EQ(shown(store.get("tallowin-test", "a:b/c.e")), "none");
    ASSERT_TRUE(store.set("tallowin-test", "a:b/c.d", "second"));
    EXPECT_EQ(shown(store.get("tallowin-test", "a:b/c.d")), "=" + std::string("second"));
    ASSERT_TRUE(store.remove("tallowin-test", "a:b/c.d"));
    EXPECT_EQ(shown(store.get("tallowin-test", "a:b/c.d")), "none");
    EXPECT_TRUE(store.remove("tallowin-test", "a:b/c.d")); // already gone

    auto bad = store.get("tallowin-test", "\xff");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().bad_entry);
    for (const auto& line : log.lines()) EXPECT_EQ(line.text.find(kSecret), std::string::npos) << line.text;
}

TEST(HubKeychain, EntriesAsTheHubUsesThem) {
    hub_test::LogLines log;
    const std::string key = "hub.example:8443";
    // Blank secrets read as no entry; others come back as stored.
    ASSERT_TRUE(auth::keychain_set("primary:" + key, " \t\u00a0"));
    EXPECT_EQ(shown(auth::keychain_get("primary:" + key)), "none");
    ASSERT_TRUE(auth::keychain_set("primary:" + key, " tok "));
    EXPECT_EQ(shown(auth::keychain_get("primary:" + key)), "=" + std::string(" tok "));
    EXPECT_EQ(shown(auth::keychain_get("primary:hub.example")), "none");

    // Two Meridels on one hub and one slug on two hubs are four entries.
    ASSERT_TRUE(auth::save_meridel_token(key, "acme", "t1"));
    ASSERT_TRUE(auth::save_meridel_token(key, "beta", "t2"));
    ASSERT_TRUE(auth::save_meridel_token("other.example", "acme", "t3"));
    ASSERT_TRUE(auth::keychain_set("meridel:" + key + "/acme", "old"));
    EXPECT_EQ(shown(auth::keychain_get("meridel2:" + key + "/acme")), "=" + std::string("t1"));
    EXPECT_EQ(shown(auth::keychain_get("meridel2:other.example/acme")), "=" + std::string("t3"));
    ASSERT_TRUE(auth::forget_meridel_tokens(key, "acme"));
    EXPECT_EQ(shown(auth::keychain_get("meridel2:" + key + "/acme")), "none");
    EXPECT_EQ(shown(auth::keychain_get("meridel:" + key + "/acme")), "none");
    EXPECT_EQ(shown(auth::keychain_get("meridel2:" + key + "/beta")), "=" + std::string("t2"));
    EXPECT_TRUE(auth::forget_meridel_tokens(key, "never"));
    EXPECT_TRUE(auth::keychain_delete("primary:nowhere"));

    auto bad = auth::keychain_get("primary:\xfe");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text.starts_with("keychain entry primary:\xfe: ")) << bad.error().text;
    for (const auto& line : log.lines()) EXPECT_EQ(line.text.find(kSecret), std::string::npos) << line.text;
}

TEST(HubKeychain, StartUpReadsTheStoredHubToken) {
    hub_test::CleanEnv clean;
    hub_test::LogLines log;
    ASSERT_TRUE(auth::keychain_set("primary:hub.example:8443", kSecret));
    auto client = HubClient::create(HubConfig{"https://Hub.Example:8443", "acme", std::nullopt},
                                    std::make_shared<const std::function<void()>>([] {}));
    std::optional<std::string> resolved;
    RestoreSteps steps; // the system's store, as the application uses it
    steps.resolve_session = [&](const SignInRun&, std::string, std::string token, std::optional<std::string>) {
        resolved = std::move(token);
    };
    restore_sign_in(*client, steps);
    EXPECT_EQ(resolved, kSecret);
    for (const auto& line : log.lines()) EXPECT_EQ(line.text.find(kSecret), std::string::npos) << line.text;
    ASSERT_TRUE(auth::keychain_delete("primary:hub.example:8443"));
}

} // namespace
} // namespace tallowin::hub
