#include "hub/boot.hpp"
#include "hub/log_targets.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include <config.hpp> // the settings file helpers; the quoted form would find hub/config.hpp
#include "keys.hpp"

#include <system_error>

namespace tallowin::hub {
namespace {
} // namespace

void restore_sign_in(HubClient& client, const RestoreSteps& steps) {
    // A sign-out while the keychain is read leaves the token it found unused.
    const SignInRun run(client);
    const HubConfig config = client.config_snapshot();
    const std::string key = hub_key(config.url);

    std::optional<std::string> token;
    if (auto pat = config::env_override("HUB_PAT"); pat && !base::trim(*pat).empty()) {
        token = std::string(base::trim(*pat));
    } else if (steps.keychain_get) {
        auto stored = steps.keychain_get("primary:" + key);
        if (stored)
            token = std::move(*stored);
        else if (stored.error().no_store)
            // A machine without a keyring is no fault; the user still hears why.
            run.info("keychain: " + stored.error().text);
        else
            run.fail("keychain: " + stored.error().text);
    }

    if (!token) {
        base::log::info(kHubLog, "hub :: signed out — no token in the keychain for {} ({})", key,
                        keys::display_shortcut("⌘, → obrix to sign in").view());
        run.write([&] { client.set_status(SignedOut{}); });
        return;
    }
    // A build without session resolution can do nothing with a token.
    if (!steps.resolve_session) {
        run.write([&] { client.set_status(SignedOut{}); });
        return;
    }
    steps.resolve_session(run, config.url, std::move(*token), config.meridel);
}

void start_boot(const std::shared_ptr<HubClient>& client, std::function<void(HubClient&)> body) {
    try {
        base::spawn_named("hub-boot", [client, body = std::move(body)](std::stop_token) { body(*client); }).detach();
    } catch (const std::system_error& e) {
        report_failure(*client, std::string("could not start hub-boot: ") + e.what());
        client->set_status(SignedOut{});
    }
}

} // namespace tallowin::hub
