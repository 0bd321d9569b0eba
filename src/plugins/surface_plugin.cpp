/*
 * Asks the client source anew for every check and call, so a hub client that starts or goes away
 * later is noticed. The local `client` keeps it alive while the hub functions use its bare
 * pointer.
 */
#include "plugins/surface_plugin.hpp"

#include "hub/client.hpp"
#include "hub/net.hpp"
#include "hub/routing.hpp"

namespace tallowin::plugins {

// `surface_` is only a view, so the text passed in must outlive the plug-in.
SurfacePlugin::SurfacePlugin(std::string_view surface, ClientSource client)
    : surface_(surface), client_(client ? std::move(client)
                                        : ClientSource([] { return std::shared_ptr<const hub::HubClient>(hub::client()); })) {}

std::optional<std::string> SurfacePlugin::surface_check() const {
    const auto client = client_();
    return hub::require_surface(client.get(), surface_);
}

std::expected<SurfacePlugin::SignedIn, std::string> SurfacePlugin::signed_in() const {
    const auto client = client_();
    auto session = hub::session(client.get());
    if (!session) return std::unexpected(std::move(session).error());
    std::string base = hub::surface_base_url(client.get(), **session, surface_);
    while (base.ends_with('/')) base.pop_back();
    return SignedIn{std::move(*session), std::move(base)};
}

} // namespace tallowin::plugins
