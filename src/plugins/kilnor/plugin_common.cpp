/*
 * Wraps read_checkout as the function resolve_repo calls, holding the confiner in the closure and
 * keeping only the repository from a good read; a failed read passes its error on.
 */
#include "plugins/kilnor/plugin_common.hpp"

#include "plugins/kilnor/checkout.hpp"

namespace tallowin::plugins::kilnor {

CheckoutRepo checkout_repository(util::ChildConfiner confine) {
    return [confine = std::move(confine)](const std::filesystem::path& folder,
                                          std::string_view forge_base) -> base::Result<std::string> {
        auto info = read_checkout(folder, forge_base, confine);
        if (!info) return base::fail(std::move(info).error());
        return std::move(info->repository);
    };
}

} // namespace tallowin::plugins::kilnor
