#pragma once
// Where each hosted surface lives on the current Meridel, and the cheap yes or
// no that hosted-service plug-ins ask before they are offered or called.

#include "hub/client.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallowin::hub {

struct RouteListed {
    std::string base_url;
    friend bool operator==(const RouteListed&, const RouteListed&) = default;
};
struct RoutePath {
    std::string base_url;
    friend bool operator==(const RoutePath&, const RoutePath&) = default;
};
struct RouteAbsent {
    friend bool operator==(const RouteAbsent&, const RouteAbsent&) = default;
};
// No catalog for the current session: not read yet, stale, or failed.
struct RouteUnknown {
    friend bool operator==(const RouteUnknown&, const RouteUnknown&) = default;
};
using SurfaceRoute = std::variant<RouteListed, RoutePath, RouteAbsent, RouteUnknown>;

// "http", "https" (the scheme in any letter case), or nothing.
[[nodiscard]] std::optional<std::string_view> url_scheme(std::string_view url);

// The base without trailing "/", one "/", the name without outer "/".
[[nodiscard]] std::string path_mount_url(std::string_view base, std::string_view name);

// A catalog entry is trusted only on the Meridel's own scheme and host;
// anything else is reached as a path under the session's base URL.
[[nodiscard]] SurfaceRoute route_surface(const SurfaceCatalog* catalog, const HubSession& session,
                                         std::string_view name);

// Nothing when the surface may be used, else the sentence why not. A surface
// counts as present until the catalog of the current Meridel says otherwise.
[[nodiscard]] std::optional<std::string> require_surface(std::string_view name);
[[nodiscard]] std::optional<std::string> require_surface(const HubClient* client, std::string_view name);

// The agent service's endpoints; unless the user configured the service they
// follow the session's Meridel.
[[nodiscard]] TorvaneSettings torvane_settings();
[[nodiscard]] TorvaneSettings torvane_settings(TorvaneSettings loaded, const HubClient* client);

} // namespace tallowin::hub
