#pragma once
// Explicit endpoints for the plug-ins that may bypass the hub (epistra and
// torvane): [plugins.<name>] in config.toml and TALLOWIN_<NAME>_URL / _PAT,
// used only when the name is listed in [plugins] enabled. Read once per
// Daemon start. The token is a secret: it is never logged or shown.

#include <filesystem>
#include <optional>
#include <string>

namespace tallowin::plugins {

struct PluginEndpoint {
    std::string base_url;
    std::string pat; // personal access token, possibly empty
    friend bool operator==(const PluginEndpoint&, const PluginEndpoint&) = default;
};

struct ExplicitEndpoints {
    std::optional<PluginEndpoint> epistra;
    std::optional<PluginEndpoint> torvane;
    friend bool operator==(const ExplicitEndpoints&, const ExplicitEndpoints&) = default;
};

// A missing or broken file gives none; the plug-ins then rely on the hub.
[[nodiscard]] ExplicitEndpoints read_explicit_endpoints();
[[nodiscard]] ExplicitEndpoints read_explicit_endpoints(const std::optional<std::filesystem::path>& file);

} // namespace tallowin::plugins
