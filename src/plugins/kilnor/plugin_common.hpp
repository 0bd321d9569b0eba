#pragma once
// What the forge's two plug-ins share: one name, "kilnor", on while the
// signed-in Meridel mounts the forge, and the repository of the operator's
// checkout when a verb is not told one.

#include "plugins/kilnor/repo_arg.hpp"
#include "plugins/surface_plugin.hpp"
#include "plugins/util/child.hpp"

#include <string_view>

namespace tallowin::plugins::kilnor {

inline constexpr std::string_view kSurface = "kilnor";

// The framework picks, among plug-ins of one name, the one listing the verb.
class ForgePlugin : public SurfacePlugin {
protected:
    explicit ForgePlugin(ClientSource client) : SurfacePlugin(kSurface, std::move(client)) {}
};

// The repository of read_checkout, its git confined by `confine`, for resolve_repo.
[[nodiscard]] CheckoutRepo checkout_repository(util::ChildConfiner confine);

} // namespace tallowin::plugins::kilnor
