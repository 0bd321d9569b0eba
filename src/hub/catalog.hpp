#pragma once
// "hub-catalog": after each sign-in on a Meridel, which hosted surfaces that
// Meridel offers. It reads the Meridel's app catalog, asks each known surface
// the catalog does not list whether it answers anyway, logs what it found and
// stores it in the client for the routing, unless the session changed
// meanwhile.

#include "hub/client.hpp"
#include "rest/rest.hpp"

#include <array>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::hub {

// The surfaces the probe knows, each a path segment on the Meridel's origin.
inline constexpr std::array<std::string_view, 7> kHubSurfaces = {"kilnor",  "parlen",  "torvane", "epistra",
                                                                 "briskel", "scrivet", "orvalle"};

// The catalog's entries; a null or blank reply is a decode failure, not an
// empty catalog.
[[nodiscard]] std::expected<std::vector<CatalogApp>, plugins::SurfaceError> fetch_app_catalog(std::string_view url,
                                                                                              std::string_view token);

// (key, entry) pairs sorted by key: the slug trimmed and lower-cased; blank
// slugs dropped; of entries sharing a key the last one wins.
[[nodiscard]] std::vector<std::pair<std::string, CatalogApp>> key_catalog_apps(std::vector<CatalogApp> apps);

// Blocking; stores the result in the client when the session still matches.
void probe_surfaces(HubClient& client, const HubSession& session);

// Starts "hub-catalog" for the session; a thread that cannot start is logged
// and the sign-in stands without a probe.
void start_catalog_probe(std::shared_ptr<HubClient> client, SharedSession session);

} // namespace tallowin::hub
