#pragma once
// The "scrivet" plug-in: four verbs on the signed-in Meridel's wiki. It keeps
// nothing between calls; each call takes the hub's session and builds its
// own connection.

#include "plugins/surface_plugin.hpp"

namespace tallowin::plugins {

class ScrivetPlugin final : public SurfacePlugin {
public:
    explicit ScrivetPlugin(ClientSource client = {}) : SurfacePlugin("scrivet", std::move(client)) {}

    [[nodiscard]] std::vector<VerbSpec> verbs() const override;
    [[nodiscard]] std::expected<std::string, std::string> call(std::string_view verb, const base::json::Value& args,
                                                               std::optional<std::string> working_folder) const override;
};

} // namespace tallowin::plugins
