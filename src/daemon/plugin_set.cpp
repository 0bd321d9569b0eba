#include "daemon/plugin_set.hpp"

#include "plugins/briskel/plugin.hpp"
#include "plugins/machines.hpp"
#include "plugins/scrivet/plugin.hpp"

namespace tallowin::daemon {
namespace {

// A plug-in on the hub: the client the sources name, else the process's own.
template <class P>
std::unique_ptr<plugins::Plugin> on_the_hub(const PluginSources& sources) {
    return sources.hub_client ? std::make_unique<P>(sources.hub_client) : std::make_unique<P>();
}

} // namespace

plugins::SharedPlugins build_plugin_set(const PluginSources& sources) {
    std::vector<std::unique_ptr<plugins::Plugin>> set;
    // Feed, agent service, forge vibes and repositories, and chat come first as they join.
    set.push_back(on_the_hub<plugins::BriskelPlugin>(sources));
    set.push_back(on_the_hub<plugins::ScrivetPlugin>(sources));
    // The calendar joins here.
    set.push_back(std::make_unique<plugins::MachinesPlugin>());
    return std::make_shared<const plugins::PluginSet>(std::move(set));
}

} // namespace tallowin::daemon
