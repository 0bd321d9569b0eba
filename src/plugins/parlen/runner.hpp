#pragma once
// Runs one checked chat verb and answers its text, or its failure sentence,
// unchanged. Nothing outlives the call.

#include "plugins/parlen/api.hpp"
#include "plugins/parlen/command.hpp"

#include <expected>
#include <string>

namespace tallowin::hub {
struct HubSession;
} // namespace tallowin::hub

namespace tallowin::plugins::parlen {

// The session names the operator to the verbs that post, react or open a DM.
[[nodiscard]] std::expected<std::string, std::string> run_verb(const ParlenCommand& command, const ParlenApi& api,
                                                               const hub::HubSession& session);

} // namespace tallowin::plugins::parlen
