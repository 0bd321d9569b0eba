/*
 * Sorts a dispatch reply into a success line or a failure, with the forge's own detail added when
 * there is one.
 */
#include "plugins/kilnor_vibes/change/dispatch_text.hpp"

#include "plugins/kilnor_vibes/texts.hpp"

#include "plugins/util/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_vibes {

std::expected<std::string, std::string> dispatch_text(const Dispatch& dispatch, std::string_view agent) {
    const std::string detail = blank(dispatch.detail) ? std::string() : util::one_line(*dispatch.detail, 300);
    // A denial outweighs the dispatched flag: with both set, the run is reported as not started.
    if (dispatch.dispatched && !dispatch.denied)
        return fmt::format("{} is running{}{}", agent,
                           dispatch.instance_id ? " (run " + util::one_line(*dispatch.instance_id, 60) + ")" : "",
                           detail.empty() ? "" : " — " + detail);
    // The forge's detail comes first, then the fixed words for a denial. With neither, the
    // sentence ends after "did not start".
    const std::string why = !detail.empty()        ? ": " + detail
                            : dispatch.denied ? std::string(": torvane refused the dispatch")
                                              : std::string();
    return std::unexpected(fmt::format("{} did not start{}", agent, why));
}

} // namespace tallowin::plugins::kilnor_vibes
