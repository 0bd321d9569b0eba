#include "hub/catalog.hpp"
#include "hub/log_targets.hpp"

#include "hub/net.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <system_error>

namespace tallowin::hub {
namespace {

using plugins::SurfaceError;

constexpr std::chrono::seconds kCatalogLimit{25};

bool refused(const std::expected<std::vector<CatalogApp>, SurfaceError>& reply) {
    return !reply && reply.error().kind == SurfaceError::Kind::Http &&
           (reply.error().status == 401 || reply.error().status == 403);
}

std::string listing(const std::map<std::string, CatalogApp, std::less<>>& apps) {
    std::string out;
    for (const auto& [key, app] : apps) {
        if (!out.empty()) out += ", ";
        out += app.online ? app.slug : app.slug + " (offline)";
    }
    return out;
}

} // namespace

std::expected<std::vector<CatalogApp>, SurfaceError> fetch_app_catalog(std::string_view url, std::string_view token) {
    return plugins::util::required(plugins::util::read_json<std::optional<std::vector<CatalogApp>>>(
        plugins::util::build_get(std::string(url), token, kCatalogLimit).send()));
}

std::vector<std::pair<std::string, CatalogApp>> key_catalog_apps(std::vector<CatalogApp> apps) {
    std::vector<std::pair<std::string, CatalogApp>> keyed;
    for (auto& app : apps) {
        std::string key = platform::text::ascii_lower(base::trim(app.slug));
        if (!key.empty()) keyed.emplace_back(std::move(key), std::move(app));
    }
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, CatalogApp>::first);
    return keyed;
}

void probe_surfaces(HubClient& client, const HubSession& session) {
    const std::string& slug = session.meridel.slug;
    const std::string base(without_trailing_slashes(session.base_url));
    const std::string url = base + "/api/platform/apps/catalog";
    auto reply = fetch_app_catalog(url, session.hub_token);
    if (refused(reply) && !session.token.empty() && session.token != session.hub_token)
        reply = fetch_app_catalog(url, session.token);
    if (!reply) {
        base::log::info(kHubLog, "hub :: no app catalog for {} ({}) — surface tools stay on and answer per call", slug,
                        reply.error().display());
        return;
    }
    if (reply->empty()) {
        base::log::info(kHubLog, "hub :: the app catalog for {} is empty — treating it as unknown", slug);
        return;
    }

    SurfaceCatalog catalog{slug, session.base_url, {}, {}};
    // Sorted by key with the last of equal keys last: assigning in order keeps it.
    for (auto& [key, app] : key_catalog_apps(std::move(*reply))) catalog.apps.insert_or_assign(key, std::move(app));

    std::vector<std::pair<std::string_view, std::future<bool>>> probes;
    for (const std::string_view name : kHubSurfaces) {
        if (catalog.apps.contains(name)) continue;
        try {
            probes.emplace_back(name, std::async(std::launch::async, [origin = session.base_url, name] {
                                    return probe_readiness(origin, name);
                                }));
        } catch (const std::system_error&) {
            // A check that cannot start counts as not serving.
        }
    }
    for (auto& [name, answer] : probes)
        if (answer.get()) catalog.serving.emplace(name);

    const SharedSession now = client.session();
    if (!now || now->meridel.slug != slug || now->base_url != session.base_url) {
        base::log::debug(kHubLog, "hub :: dropped a catalog for {} — the Meridel changed while it was read", slug);
        return;
    }
    const std::string listed = listing(catalog.apps);
    if (catalog.serving.empty()) {
        base::log::info(kHubLog, "hub :: {} has {}", slug, listed);
    } else {
        std::string serving;
        for (const auto& name : catalog.serving) serving += (serving.empty() ? "" : ", ") + name;
        base::log::info(kHubLog, "hub :: {} has {} — and, unlisted but serving, {}", slug, listed, serving);
    }
    client.set_catalog(std::move(catalog));
}

void start_catalog_probe(std::shared_ptr<HubClient> client, SharedSession session) {
    try {
        base::spawn_named("hub-catalog", [client = std::move(client), session = std::move(session)](std::stop_token) {
            probe_surfaces(*client, *session);
        }).detach();
    } catch (const std::system_error& e) {
        base::log::warn(kHubLog, "hub :: could not start the app-catalog read: {}", e.what());
    }
}

} // namespace tallowin::hub
