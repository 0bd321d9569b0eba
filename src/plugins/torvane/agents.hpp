#pragma once
// Turning the `agent` argument into one agent of the service, or one
// sentence why it names none or several.

#include "plugins/torvane/args.hpp"
#include "plugins/torvane/context.hpp"
#include "plugins/torvane/records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tallowin::plugins::torvane {

struct AgentIdLabel {
    torvane_sdk::Uuid id;
    std::string label; // "Scout#1", or "agent {id}" for an id not looked up
};

[[nodiscard]] Explained<std::vector<TAgent>> list_agents(const TorvaneCallContext& context);
[[nodiscard]] Explained<TAgent> resolve_agent(const std::vector<TAgent>& agents, const AgentName& ref);
// An id as it stands; a name looked up in the agent list.
[[nodiscard]] Explained<AgentIdLabel> agent_id_and_label(const TorvaneCallContext& context, const AgentRef& ref);

// A last-run text as whole Unix seconds, when it reads as RFC 3339.
[[nodiscard]] std::optional<std::int64_t> last_run_seconds(const TAgent& agent);

// The torvane.agents verb.
[[nodiscard]] Explained<std::string> agents_verb(const TorvaneCallContext& context, const request::Agents& args);

} // namespace tallowin::plugins::torvane
