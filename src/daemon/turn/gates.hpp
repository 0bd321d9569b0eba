#pragma once
// The yes/no gates asked before a brain call or a memory save. The operator
// is always answered and memories are kept when the gate fails (fall open);
// an ambient trigger is held back (fail closed) unless the gate role is off.
// Each call books its cost in the budget when one is given.

#include "daemon/turn/gate_parse.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

struct Gate;
class Budget;

namespace gate {

[[nodiscard]] ForceVerdict user_force_verdict(const Gate& gate, std::string_view message, std::string_view terminal,
                                              Budget* budget = nullptr);
[[nodiscard]] AmbientVerdict ambient_verdict(const Gate& gate, std::string_view kind, std::string_view note,
                                             std::uint32_t salience, std::string_view terminal,
                                             Budget* budget = nullptr);
[[nodiscard]] MemoryVerdict memory_verdict(const Gate& gate, std::string_view kind, std::string_view body,
                                           const std::vector<std::string>& tags, std::string_view terminal,
                                           Budget* budget = nullptr);

// The user message of the operator-message gate (also what tests read back).
[[nodiscard]] std::string user_force_prompt(std::string_view message, std::string_view terminal);

} // namespace gate
} // namespace tallowin::daemon
