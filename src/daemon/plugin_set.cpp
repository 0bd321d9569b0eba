/*
 * Builds the plug-in list in one fixed order and returns it as a shared, read-only set. The
 * position of an entry counts: moving one ahead of another can change which of them answers a verb
 * that both declare.
 */
#include "daemon/plugin_set.hpp"

#include "plugins/briskel/plugin.hpp"
#include "plugins/endpoints.hpp"
#include "plugins/epistra/plugin.hpp"
#include "plugins/kilnor_repos/plugin.hpp"
#include "plugins/kilnor_vibes/plugin.hpp"
#include "plugins/machines.hpp"
#include "plugins/orvalle/plugin.hpp"
#include "plugins/parlen/plugin.hpp"
#include "plugins/scrivet/plugin.hpp"
#include "plugins/torvane/plugin.hpp"

namespace tallowin::daemon {

// Calls nothing on the hub itself: `hub_client` is handed on as a function, uncalled and possibly
// empty. Epistra and Torvane also get the endpoint that config.toml names for them.
plugins::SharedPlugins build_plugin_set(const PluginSources& sources) {
    // config.toml is read once for every plug-in that may name its own endpoint.
    const auto endpoints = plugins::read_explicit_endpoints();
    std::vector<std::unique_ptr<plugins::Plugin>> set;
    set.push_back(std::make_unique<plugins::EpistraPlugin>(endpoints.epistra, sources.hub_client));
    set.push_back(std::make_unique<plugins::torvane::TorvanePlugin>(
        plugins::torvane::TorvanePlugin::Options{.own_endpoint = endpoints.torvane, .client = sources.hub_client}));
    set.push_back(std::make_unique<plugins::kilnor_vibes::KilnorVibesPlugin>(sources.hub_client));
    set.push_back(std::make_unique<plugins::KilnorReposPlugin>(sources.hub_client));
    set.push_back(std::make_unique<plugins::ParlenPlugin>(sources.hub_client));
    set.push_back(std::make_unique<plugins::BriskelPlugin>(sources.hub_client));
    set.push_back(std::make_unique<plugins::ScrivetPlugin>(sources.hub_client));
    set.push_back(std::make_unique<plugins::OrvallePlugin>(sources.hub_client));
    set.push_back(std::make_unique<plugins::MachinesPlugin>());
    // The list has to be moved, as its unique_ptr elements cannot be copied.
    return std::make_shared<const plugins::PluginSet>(std::move(set));
}

} // namespace tallowin::daemon
