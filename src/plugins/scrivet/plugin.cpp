#include "plugins/scrivet/plugin.hpp"

#include "plugins/scrivet/verbs.hpp"

#include "hub/client.hpp"
#include "hub/net.hpp"
#include "hub/routing.hpp"

namespace tallowin::plugins {
namespace {

constexpr std::string_view kWikiSurface = "scrivet";

} // namespace

ScrivetPlugin::ScrivetPlugin() : ScrivetPlugin([] { return std::shared_ptr<const hub::HubClient>(hub::client()); }) {}

ScrivetPlugin::ScrivetPlugin(ClientSource client) : client_(std::move(client)) {}

bool ScrivetPlugin::enabled() const { return !surface_check(); }

std::optional<std::string> ScrivetPlugin::surface_check() const {
    const auto client = client_();
    return hub::require_surface(client.get(), kWikiSurface);
}

std::vector<VerbSpec> ScrivetPlugin::verbs() const {
    return {
        {"scrivet.search", "Search the scrivet wiki (docs, runbooks, ADRs) in plain words; `space`: key, name or id.",
         "{query, space?, limit?}", false},
        {"scrivet.page", "A scrivet page's Markdown by id or link, in windows (`from`); counts as the operator opening it.",
         "{page, from?, max_chars?}", false},
        {"scrivet.spaces", "The scrivet spaces you can read; with `space`, its page tree.", "{space?}", false},
        {"scrivet.page_write",
         "Create (space or parent + title + body) or edit (page + body/title/parent) a scrivet page; old versions kept.",
         "{page? (edit), space? | parent? (new), title?, body?, summary?}", true},
    };
}

std::expected<std::string, std::string> ScrivetPlugin::call(std::string_view verb, const base::json::Value& args,
                                                            std::optional<std::string>) const {
    const auto client = client_();
    auto session = hub::session(client.get());
    if (!session) return std::unexpected(std::move(session).error());
    std::string base = hub::surface_base_url(client.get(), **session, kWikiSurface);
    while (base.ends_with('/')) base.pop_back();
    // The session is held until the verb returns, so the borrowed token stays valid.
    const scrivet::ScrivetConnection connection{.base = std::move(base), .token = (*session)->token};
    return scrivet::dispatch(connection, verb, args);
}

} // namespace tallowin::plugins
