#pragma once
// The "epistra" plug-in: the operator's feed (rooms, direct conversations and
// their own broadcast feed). Calls go to the feed's own endpoint when
// config.toml names one for it, else to the signed-in Meridel's surface.

#include "plugins/endpoints.hpp"
#include "plugins/surface_plugin.hpp"

#include <chrono>
#include <optional>

namespace tallowin::plugins {

class EpistraPlugin final : public SurfacePlugin {
  public:
    explicit EpistraPlugin(std::optional<PluginEndpoint> direct, ClientSource client = {});

    [[nodiscard]] std::optional<std::string> surface_check() const override;
    [[nodiscard]] std::vector<VerbSpec> verbs() const override;
    [[nodiscard]] std::expected<std::string, std::string>
    call(std::string_view verb, const base::json::Value& args,
         std::optional<std::string> working_folder) const override;

  private:
    std::optional<PluginEndpoint> direct_; // its base URL without a trailing "/"
    std::chrono::milliseconds timeout_{20'000};
};

} // namespace tallowin::plugins
