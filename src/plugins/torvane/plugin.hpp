#pragma once
// The "torvane" plug-in: the agent service of the signed-in Meridel, or of
// the address the user configured for it. Each call chooses its endpoint
// afresh (own setting, then the [torvane] settings, then the hub session),
// checks its arguments and runs one verb.

#include "plugins/endpoints.hpp"
#include "plugins/surface_plugin.hpp"
#include "plugins/torvane/context.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::hub {
struct TorvaneSettings;
} // namespace tallowin::hub

namespace tallowin::plugins::torvane {

class TorvanePlugin final : public SurfacePlugin {
public:
    // The agent service's settings as loaded now; empty: config.toml's.
    using SettingsSource = std::function<hub::TorvaneSettings()>;
    struct Options {
        std::optional<PluginEndpoint> own_endpoint; // [plugins.torvane]
        ClientSource client;
        SettingsSource settings;
        util::Clock clock = util::system_clock();
        std::chrono::milliseconds request_timeout{25'000};
    };
    explicit TorvanePlugin(Options options);

    [[nodiscard]] std::optional<std::string> surface_check() const override;
    [[nodiscard]] std::vector<VerbSpec> verbs() const override;
    [[nodiscard]] std::expected<std::string, std::string> call(std::string_view verb, const base::json::Value& args,
                                                               std::optional<std::string> working_folder) const override;
    [[nodiscard]] std::optional<std::string> preface() const override;

    // Where this call goes, or the hub's sentence why nowhere.
    [[nodiscard]] Explained<TorvaneEndpoint> endpoint() const;
    [[nodiscard]] Explained<std::string> dispatch(std::string_view verb, const base::json::Value& args,
                                                  const TorvaneEndpoint& endpoint) const;
    // The texts that name the caller towards the service at `endpoint`.
    [[nodiscard]] std::vector<std::string> my_identities(const TorvaneEndpoint& endpoint) const;

private:
    std::optional<PluginEndpoint> own_endpoint_;
    ClientSource client_;
    SettingsSource settings_;
    util::Clock clock_;
    std::chrono::milliseconds request_timeout_;
    // Base URL to the signed-in user's identity there.
    mutable std::mutex identities_mutex_;
    std::map<std::string, std::string> identities_;
};

} // namespace tallowin::plugins::torvane
