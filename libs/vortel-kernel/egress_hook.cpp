/*
 * Refuses every site with the same error text, whatever is asked.
 */
#include "vortel-kernel/egress_hook.hpp"

namespace vortel_kernel {

std::expected<void, std::string> DefaultEgressHook::reach(const sites::Site&) {
    return std::unexpected(std::string(kNoInternet));
}

} // namespace vortel_kernel
