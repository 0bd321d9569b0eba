#pragma once
// The agents state the read-only host verbs answer from, as the agents panel has it.

#include "kestrin/verbs/source.hpp"
#include "views/agents_panel/panel_inputs.hpp"

namespace tallowin::app {

// This computer's sessions in the panel's order, the agent service's runs once
// listed, and the other computers (those not heard from lately left out).
[[nodiscard]] verbs::AgentsState agents_state_of(const agents_panel::AgentsPanelInputs& in);

} // namespace tallowin::app
