#pragma once
// The "torvane" plug-in: the agent service of the signed-in Meridel, or of
// the address the user configured for it. Each call chooses its endpoint
// afresh (own setting, then the [torvane] settings, then the hub session),
// checks its arguments and runs one verb.

#include "plugins/endpoints.hpp"
#include "plugins/surface_plugin.hpp"
#include "plugins/torvane/context.hpp"
#include "plugins/torvane/memory.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::hub {
struct TorvaneSettings;
} // namespace tallowin::hub

namespace tallowin::plugins::torvane {

class TurnTimer;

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
        std::chrono::milliseconds ask_timeout{270'000};    // the whole streamed reply of torvane.ask
        std::chrono::milliseconds turn_client_timeout{300'000};
        std::chrono::milliseconds probe_timeout{3'000};   // each connection that checks the gRPC address
        std::chrono::milliseconds probe_memo{300'000};    // how long that check is trusted
    };
    explicit TorvanePlugin(Options options);
    ~TorvanePlugin() override;
    TorvanePlugin(const TorvanePlugin&) = delete;
    TorvanePlugin& operator=(const TorvanePlugin&) = delete;

    [[nodiscard]] std::optional<std::string> surface_check() const override;
    [[nodiscard]] std::vector<VerbSpec> verbs() const override;
    [[nodiscard]] std::expected<std::string, std::string> call(std::string_view verb, const base::json::Value& args,
                                                               std::optional<std::string> working_folder) const override;
    [[nodiscard]] std::optional<std::string> preface() const override;
    [[nodiscard]] std::optional<std::string> args_refusal(std::string_view verb,
                                                          const base::json::Value& args) const override;

    // Where this call goes, or the hub's sentence why nowhere.
    [[nodiscard]] Explained<TorvaneEndpoint> endpoint() const;
    [[nodiscard]] Explained<std::string> dispatch(std::string_view verb, const base::json::Value& args,
                                                  const TorvaneEndpoint& endpoint) const;
    // The texts that name the caller towards the service at `endpoint`.
    [[nodiscard]] std::vector<std::string> my_identities(const TorvaneEndpoint& endpoint) const;
    // The gRPC address when it answers; checked at most once in the memo's time.
    [[nodiscard]] std::optional<std::string> answering_grpc(const std::optional<std::string>& address) const;

private:
    std::optional<PluginEndpoint> own_endpoint_;
    ClientSource client_;
    SettingsSource settings_;
    util::Clock clock_;
    std::chrono::milliseconds request_timeout_;
    std::chrono::milliseconds ask_timeout_;
    std::chrono::milliseconds turn_client_timeout_;
    std::chrono::milliseconds probe_timeout_;
    std::chrono::milliseconds probe_memo_;
    mutable TorvaneMemory memory_;
    std::unique_ptr<TurnTimer> timer_; // last: its thread ends first
};

} // namespace tallowin::plugins::torvane
