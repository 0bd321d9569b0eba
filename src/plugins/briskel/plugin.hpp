#pragma once
// The "briskel" plug-in: six verbs on the signed-in Meridel's issue tracker.
// It keeps nothing between calls; each call takes the hub's session, builds
// its own context and makes one request.

#include "plugins/surface_plugin.hpp"

namespace tallowin::plugins {

class BriskelPlugin final : public SurfacePlugin {
public:
    explicit BriskelPlugin(ClientSource client = {}) : SurfacePlugin("briskel", std::move(client)) {}

    [[nodiscard]] std::vector<VerbSpec> verbs() const override;
    [[nodiscard]] std::expected<std::string, std::string> call(std::string_view verb, const base::json::Value& args,
                                                               std::optional<std::string> working_folder) const override;
};

} // namespace tallowin::plugins
