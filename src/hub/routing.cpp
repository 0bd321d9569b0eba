/*
 * Works out under which address a surface is reached on the session's Meridel, and whether the
 * catalog rules it out. Both questions go through look_up, which first checks that the catalog
 * belongs to the session; route_surface then judges the listed address, while require_surface
 * stops at presence. The catalog is consulted inside read_catalog's callback, and only owned
 * strings or a bool leave it. The agent service's endpoints are derived from the same session
 * address.
 */
#include "hub/routing.hpp"
#include "hub/log_targets.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"

#include <algorithm>

namespace tallowin::hub {
namespace {


// Both addresses need an http or https scheme, so two identical addresses with another scheme
// still compare false. The same host under http and https differs too.
bool same_scheme_and_host(std::string_view a, std::string_view b) {
    const auto sa = url_scheme(a);
    const auto sb = url_scheme(b);
    return sa && sb && *sa == *sb && same_hub_key(a, b);
}

// The hub key without its port: the agent service listens on its own port,
// and a second ":port" would make the address unusable.
std::string host_of(std::string key) {
    // Searches from the end, so that in "[::1]:8080" the colon before the port is found and
    // "[::1]" remains.
    const auto colon = key.rfind(':');
    if (colon == std::string::npos || colon + 1 == key.size()) return key;
    const std::string_view port = std::string_view(key).substr(colon + 1);
    // For "[::1]" the text after the last colon is "1]", which is not a number, so the key stays
    // whole.
    if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return key;
    const std::string_view host = std::string_view(key).substr(0, colon);
    // In "fe80::1" the last group looks like a port, but the rest still holds a colon and does not
    // end in "]", so nothing is cut.
    if (host.find(':') != std::string_view::npos && !host.ends_with("]")) return key;  // a bare IPv6 address
    key.resize(colon);
    return key;
}

} // namespace

std::optional<std::string_view> url_scheme(std::string_view url) {
    url = base::trim(url);
    const auto end = url.find("://");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = url.substr(0, end);
    if (platform::text::equal_ignoring_ascii_case(scheme, "http")) return "http";
    if (platform::text::equal_ignoring_ascii_case(scheme, "https")) return "https";
    return std::nullopt;
}

// Base "b/" with name "/notes/" gives "b/notes"; an empty name leaves "b/".
std::string path_mount_url(std::string_view base, std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    name = without_trailing_slashes(name);
    std::string out(without_trailing_slashes(base));
    out.push_back('/');
    out.append(name);
    return out;
}

namespace {

// Unknown means no usable catalog, Listed an app entry, Serving a name in the serving set only,
// and Absent neither.
enum class Presence { Unknown, Listed, Serving, Absent };

struct Lookup {
    Presence presence = Presence::Unknown;
    // Points into the catalog, so it must not outlive the callback that lent the catalog; it is
    // set only when the presence is Listed.
    const CatalogApp* app = nullptr;
    std::string key;  // the name lower-cased
};

// What the catalog says of the name, before any address is judged.
Lookup look_up(const SurfaceCatalog* catalog, const HubSession& session, std::string_view name) {
    // A catalog read for another Meridel, or for the same slug at another origin, says nothing
    // about this session and counts as none.
    if (!catalog || catalog->meridel_slug != session.meridel.slug || catalog->origin != session.base_url) return {};
    Lookup found{Presence::Absent, nullptr, platform::text::ascii_lower(name)};
    // An app entry wins over the serving set, since only it carries an address to judge.
    if (const auto it = catalog->apps.find(found.key); it != catalog->apps.end()) {
        found.presence = Presence::Listed;
        found.app = &it->second;
    } else if (catalog->serving.contains(found.key)) {
        found.presence = Presence::Serving;
    }
    return found;
}

} // namespace

SurfaceRoute route_surface(const SurfaceCatalog* catalog, const HubSession& session, std::string_view name) {
    const Lookup found = look_up(catalog, session, name);
    switch (found.presence) {
    case Presence::Unknown: return RouteUnknown{};
    case Presence::Absent: return RouteAbsent{};
    case Presence::Serving: return RoutePath{path_mount_url(session.base_url, found.key)};
    // Only this case goes on, so the app pointer is set below.
    case Presence::Listed: break;
    }
    const std::string_view listed = without_trailing_slashes(base::trim(found.app->api_base_url));
    // An entry on the session's own scheme and host is used as listed, path included; any other
    // falls to the path mount.
    if (same_scheme_and_host(listed, session.base_url)) return RouteListed{std::string(listed)};
    // An entry without an address takes the path mount too, but is not worth a log line.
    if (!listed.empty())
        base::log::debug(kHubLog, "hub :: catalog base for {} ({}) is off the Meridel origin — using the path mount", name,
                         listed);
    return RoutePath{path_mount_url(session.base_url, name)};
}

// A missing session is itself a reason to refuse, and its error is returned as the sentence. The
// client is dereferenced only after it has yielded a session.
std::optional<std::string> require_surface(const HubClient* client, std::string_view name) {
    auto current = session(client);
    if (!current) return std::move(current).error();
    const SharedSession& now = *current;
    // Only absence refuses, so the listed address need not be judged here.
    const bool absent = client->read_catalog(
        [&](const SurfaceCatalog* catalog) { return look_up(catalog, *now, name).presence == Presence::Absent; });
    if (!absent) return std::nullopt;
    return std::string(name) + " is not on the " + now->meridel.slug + " Meridel";
}

std::optional<std::string> require_surface(std::string_view name) { return require_surface(installed_client(), name); }

// Settings the user configured come back untouched, as do the loaded ones when there is no client
// or session. Otherwise, for a base at host m and port 8443, rest keeps port 8443 and gains
// "/torvane", while grpc goes to m at port 9091.
TorvaneSettings torvane_settings(TorvaneSettings loaded, const HubClient* client) {
    if (loaded.configured || !client) return loaded;
    const SharedSession s = client->session();
    if (!s) return loaded;
    loaded.rest = std::string(without_trailing_slashes(s->base_url)) + "/torvane";
    loaded.grpc = "https://" + host_of(hub_key(s->base_url)) + ":9091";
    loaded.token = s->token;
    return loaded;
}

TorvaneSettings torvane_settings() { return torvane_settings(TorvaneSettings::load(), installed_client()); }

} // namespace tallowin::hub
