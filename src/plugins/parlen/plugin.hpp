#pragma once
// The "parlen" plug-in: fourteen verbs on the signed-in Meridel's chat. It
// keeps nothing between calls; each takes the hub's session afresh, checks
// every argument before anything is sent and hands the checked command on.

#include "plugins/parlen/api.hpp"
#include "plugins/surface_plugin.hpp"

namespace tallowin::plugins {

class ParlenPlugin final : public SurfacePlugin {
  public:
    // Reads, then posts, reactions and DMs, then generating a summary.
    using Timeouts = decltype(parlen::ParlenApi::timeouts);
    explicit ParlenPlugin(ClientSource client = {}, Timeouts timeouts = parlen::ParlenApi{}.timeouts)
        : SurfacePlugin("parlen", std::move(client)), timeouts_(timeouts) {}

    [[nodiscard]] std::vector<VerbSpec> verbs() const override;
    [[nodiscard]] std::expected<std::string, std::string>
    call(std::string_view verb, const base::json::Value& args,
         std::optional<std::string> working_folder) const override;
    [[nodiscard]] std::optional<std::string> preface() const override;

  private:
    Timeouts timeouts_;
};

} // namespace tallowin::plugins
