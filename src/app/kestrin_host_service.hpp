#pragma once
// The kestrin host behind the application's KestrinService, and the catalog
// access it gives the store thread, read from the hub client's session.

#include "app/services.hpp"
#include "hub/client.hpp"
#include "kestrin/host/store_thread.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tallowin::app {

// With a session: Ready at its agent-bridge address, with its Meridel-scoped
// token (Unreachable when no address can be made). Without one, NotSignedIn
// with the sign-in phase: 0 no client or reading the keychain, 1 signed out
// or waiting on the browser, 2 signed in with no Meridel chosen.
[[nodiscard]] kestrin::CatalogAccess catalog_access_of(const std::shared_ptr<hub::HubClient>& client);

// Starts the host: settings, cache key, runtime, watcher, store and grants.
// `opened` is a path given with --kestrin, whose compiled module the
// start-up prune keeps.
[[nodiscard]] std::shared_ptr<KestrinService>
start_kestrin_service(const std::optional<std::filesystem::path>& config_dir,
                      const std::optional<std::filesystem::path>& data_dir, std::function<void()> repaint,
                      const std::optional<std::filesystem::path>& opened = {});

} // namespace tallowin::app
