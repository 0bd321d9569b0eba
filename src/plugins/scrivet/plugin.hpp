#pragma once
// The "scrivet" plug-in: four verbs on the signed-in Meridel's wiki. It keeps
// nothing between calls; each call takes the hub's session and builds its
// own connection.

#include "plugins/registry.hpp"

#include <functional>
#include <memory>

namespace tallowin::hub {
class HubClient;
} // namespace tallowin::hub

namespace tallowin::plugins {

class ScrivetPlugin final : public Plugin {
public:
    // The hub client to ask, or none when it is not running.
    using ClientSource = std::function<std::shared_ptr<const hub::HubClient>()>;
    ScrivetPlugin(); // the process's installed client
    explicit ScrivetPlugin(ClientSource client);

    [[nodiscard]] std::string_view name() const override { return "scrivet"; }
    [[nodiscard]] bool enabled() const override;
    [[nodiscard]] std::vector<VerbSpec> verbs() const override;
    [[nodiscard]] std::expected<std::string, std::string> call(std::string_view verb, const base::json::Value& args,
                                                               std::optional<std::string> working_folder) const override;
    [[nodiscard]] std::optional<std::string> surface_check() const override;

private:
    ClientSource client_;
};

} // namespace tallowin::plugins
