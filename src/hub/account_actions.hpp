#pragma once
// What the account page's buttons start. Each returns at once: the work runs
// on a thread of its own that holds its own reference to the client and
// reports back only through it.

#include "hub/client.hpp"
#include "hub/device_sign_in.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace tallowin::hub {

// "sign in" with the address as the field shows it (trimmed, the default when
// blank): the normalised address becomes [hub] url when it differs (saved),
// an earlier sign-in's flag is raised and "hub-sign-in" starts with a new one.
void start_sign_in(const std::shared_ptr<HubClient>& client, std::string_view address, const DeviceSteps& steps);

// Stops waiting on the browser: the flag is raised and the status is signed out at once.
void cancel_sign_in(HubClient& client);

// Raises a running sign-in's flag, then starts "hub-sign-out".
void start_sign_out(const std::shared_ptr<HubClient>& client);

// "hub-choose": signs in on the Meridel `slug` (trimmed).
void start_choose(const std::shared_ptr<HubClient>& client, std::string_view slug);

// "hub-remint": a fresh token for the configured Meridel; nothing without one.
void start_remint(const std::shared_ptr<HubClient>& client);

// Reads the Meridel list again on an unnamed thread.
void start_refresh(const std::shared_ptr<HubClient>& client);

} // namespace tallowin::hub
