#pragma once
// The hosted-service plug-ins the Daemon offers its AI, built once at start
// in their fixed order (the verb index keeps the first of a name declared
// twice). A plug-in joins here when it exists; the machine list is last.

#include "plugins/registry.hpp"

#include <functional>
#include <memory>

namespace tallowin::hub {
class HubClient;
} // namespace tallowin::hub

namespace tallowin::daemon {

struct PluginSources {
    // The hub client the hosted plug-ins ask; none: the process's own.
    std::function<std::shared_ptr<const hub::HubClient>()> hub_client;
};

[[nodiscard]] plugins::SharedPlugins build_plugin_set(const PluginSources& sources = {});

} // namespace tallowin::daemon
