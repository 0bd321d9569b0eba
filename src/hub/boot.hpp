#pragma once
// "hub-boot": the start-up thread that finds the previous run's hub token and
// hands it to session resolution, so the window never waits on the keychain.

#include "hub/client.hpp"
#include "hub/keychain.hpp"
#include "hub/sign_in_run.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::hub {

// The credential-store entry's secret, nothing when there is none (or it is
// blank), or the store's failure.
using KeychainGet = std::function<std::expected<std::optional<std::string>, auth::KeychainError>(std::string_view account)>;
// Checks a hub token with the hub and signs in on the chosen Meridel, within
// the run that read the token.
using ResolveSession = std::function<void(const SignInRun& run, std::string hub_url, std::string hub_token,
                                          std::optional<std::string> meridel)>;

struct RestoreSteps {
    // The operating system's credential store unless a caller gives another;
    // none reads no stored token.
    KeychainGet keychain_get = auth::keychain_get;
    ResolveSession resolve_session;
};

// The hub token from HUB_PAT (trimmed) or the "primary:<hub key>" entry; with
// none the status becomes signed out.
void restore_sign_in(HubClient& client, const RestoreSteps& steps);

// Starts "hub-boot" running `body`; it is not joined. When the thread cannot
// start, that is reported and the status becomes signed out: the program
// goes on without the hub.
void start_boot(const std::shared_ptr<HubClient>& client, std::function<void(HubClient&)> body);

} // namespace tallowin::hub
