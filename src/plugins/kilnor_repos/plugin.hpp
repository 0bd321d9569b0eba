#pragma once
// The "kilnor" plug-in of the forge's repository side. It shares its name
// with the vibe plug-in; the verb tables hold no common verb, so each call
// reaches the one that offers it. It keeps nothing between calls but its
// time limits: each call takes the hub's session afresh.

#include "plugins/kilnor/plugin_common.hpp"
#include "plugins/kilnor_repos/api.hpp"

namespace tallowin::plugins {

class KilnorReposPlugin final : public kilnor::ForgePlugin {
public:
    struct Options {
        ClientSource client;                 // none: the process's hub client
        kilnor::CheckoutRepo checkout_repo;  // none: ask git
        util::Clock clock;                   // none: the system's
        kilnor_repos::Settings settings;
    };
    explicit KilnorReposPlugin(Options options);
    explicit KilnorReposPlugin(ClientSource client = {}) : KilnorReposPlugin(Options{.client = std::move(client)}) {}

    [[nodiscard]] std::vector<VerbSpec> verbs() const override;
    [[nodiscard]] std::expected<std::string, std::string>
    call(std::string_view verb, const base::json::Value& args,
         std::optional<std::string> working_folder) const override;
    [[nodiscard]] std::expected<std::string, std::string>
    call_confined(std::string_view verb, const base::json::Value& args, std::optional<std::string> working_folder,
                  const util::ChildConfiner& confine) const override;
    [[nodiscard]] std::optional<std::string> preface() const override;

private:
    kilnor::CheckoutRepo checkout_repo_;
    util::Clock clock_;
    kilnor_repos::Settings settings_;
};

} // namespace tallowin::plugins
