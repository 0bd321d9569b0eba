// Runs on a private session bus with an unlocked gnome-keyring
// (src/hub/tests/keyring/with_keyring.sh): API keys saved from the settings
// window reach the real Secret Service, and the AI roles read them back.
#include "ai/settings.hpp"
#include "platform/credential_store.hpp"
#include "settings/credential_keys.hpp"
#include "settings/save.hpp"

#include "base/files.hpp"
#include "platform/tests/support.hpp"

#include <gtest/gtest.h>

namespace tallowin::settings {
namespace {

class Running final : public RunningApp {
public:
    AppConfig config;
    const AppConfig& running_config() const override { return config; }
    void adopt_app_config(AppConfig next, const toml::table&) override { config = std::move(next); }
    bool daemon_running() const override { return false; }
    void daemon_saved() override {}
};

TEST(ApiKeysInTheKeychain, ASavedKeyIsKeptThereAndReadBack) {
    platform::testing::TempDir dir;
    dir.write("config.toml", "[ai]\nopenai_api_key = \"sk-by-hand\"\n");
    SettingsDraft draft;
    draft.ai = draft.saved_ai = ai::AiSettings::from_text(*base::read_file(dir.path() / "config.toml"));
    draft.provider = draft.saved_provider = draft.ai.provider;
    draft.provider.anthropic_api_key = "sk-typed-0123456789";
    Running running;
    CredentialKeys keys;
    apply(draft, running, {.config_dir = dir.path(), .keys = &keys});

    EXPECT_EQ(draft.notice, "✓ saved · the API keys are in the keychain, not in config.toml");
    const std::string text = *base::read_file(dir.path() / "config.toml");
    EXPECT_EQ(text.find("sk-"), std::string::npos) << text;
    const platform::CredentialStore store;
    EXPECT_EQ(store.get(ai::kKeyStoreService, "anthropic_api_key").value_or(std::nullopt), "sk-typed-0123456789");
    EXPECT_EQ(store.get(ai::kKeyStoreService, "openai_api_key").value_or(std::nullopt), "sk-by-hand");

    // What a provider is built from: the file gives no key, the keychain does.
    ai::ProviderSettings block = ai::AiSettings::from_text(text).provider;
    EXPECT_EQ(block.anthropic_api_key, std::nullopt);
    ai::fill_stored_keys(block);
    EXPECT_EQ(block.anthropic_api_key, "sk-typed-0123456789");
    EXPECT_EQ(block.openai_api_key, "sk-by-hand");
    EXPECT_EQ(block.openrouter_api_key, std::nullopt);
}

} // namespace
} // namespace tallowin::settings
