#pragma once
// The block of text that tells the Daemon's model, before each brain turn,
// which hosted-service verbs it may call now and how.

#include "plugins/registry.hpp"

#include <string>

namespace tallowin::plugins {

// Header, one line per verb of the plug-ins that are on, the paragraph on
// writes and untrusted output, then their prefaces; "" when no verb is on.
[[nodiscard]] std::string tools_prompt(const PluginSet* registry);

} // namespace tallowin::plugins
