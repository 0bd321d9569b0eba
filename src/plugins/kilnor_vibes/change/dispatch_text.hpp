#pragma once
// What the forge's answer to starting an agent run means for the AI.

#include "plugins/kilnor/vibes/records.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_vibes {

// "{agent} is running (run …) — detail" when it started; "{agent} did not
// start: …" as a failure when it did not, or the agent service refused it.
[[nodiscard]] std::expected<std::string, std::string> dispatch_text(const Dispatch& dispatch, std::string_view agent);

} // namespace tallowin::plugins::kilnor_vibes
