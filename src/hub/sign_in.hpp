#pragma once
// Turning a hub token into a session: checking the token with the hub,
// listing the user's Meridels, choosing one and getting its Meridel-scoped
// token (kept in the credential store, minted when there is none), and
// forgetting all of it on sign-out. Everything here blocks on the network and
// the credential store: it runs on the hub's named threads, and reports back
// only through the client (its items, its messages and its events).

#include "hub/client.hpp"
#include "hub/sign_in_run.hpp"

#include <optional>
#include <string>

namespace tallowin::hub {
namespace auth {

// Signs in on the Meridel `slug` with the account the client holds. With
// `remint` the stored Meridel token is thrown away and a new one minted.
void sign_in(HubClient& client, std::string slug, bool remint);

} // namespace auth

// Checks the hub token, holds the account, publishes the Meridel list and
// signs in on the configured Meridel, or on the only one.
void resolve_session(HubClient& client, std::string hub_url, std::string hub_token,
                     std::optional<std::string> configured_meridel);
// The same within a run that began earlier (a browser sign-in).
void resolve_session(const SignInRun& run, std::string hub_url, std::string hub_token,
                     std::optional<std::string> configured_meridel);

// Forgets every token of this hub on this computer and empties the client;
// nothing is revoked at the hub. Sign-in runs begun before it write nothing more.
void sign_out(HubClient& client);

} // namespace tallowin::hub
