#include "daemon/plugin_set.hpp"

#include "plugins/briskel/plugin.hpp"
#include "plugins/endpoints.hpp"
#include "plugins/machines.hpp"
#include "plugins/scrivet/plugin.hpp"
#include "plugins/torvane/plugin.hpp"

namespace tallowin::daemon {

plugins::SharedPlugins build_plugin_set(const PluginSources& sources) {
    std::vector<std::unique_ptr<plugins::Plugin>> set;
    // Feed, agent service, forge vibes and repositories, and chat come first as they join.
    set.push_back(std::make_unique<plugins::torvane::TorvanePlugin>(plugins::torvane::TorvanePlugin::Options{
        .own_endpoint = plugins::read_explicit_endpoints().torvane, .client = sources.hub_client}));
    set.push_back(std::make_unique<plugins::BriskelPlugin>(sources.hub_client));
    set.push_back(std::make_unique<plugins::ScrivetPlugin>(sources.hub_client));
    // The calendar joins here.
    set.push_back(std::make_unique<plugins::MachinesPlugin>());
    return std::make_shared<const plugins::PluginSet>(std::move(set));
}

} // namespace tallowin::daemon
