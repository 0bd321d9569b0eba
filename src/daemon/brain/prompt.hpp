#pragma once
// The brain's request: four cacheable system blocks that change rarely
// (identity, respond instructions, persona, stable context) and one user
// block that changes every turn (clock, terminal tail, chat tail, input).
// The texts are the contract with the model; tests hold them as golden files.

#include "ai/llm.hpp"
#include "daemon/brain/context.hpp"
#include "daemon/config.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tallowin::daemon {

// The lines of the prompts that depend on the machine the tools run on.
struct HostTexts {
    std::string_view host_note;  // block 4's opening paragraph
    std::string_view shell_runs; // how the `shell` tool runs a command
};
[[nodiscard]] const HostTexts& linux_host();

struct TriggerInput {
    std::string kind; // heartbeat, large_input, ...
    std::string note;
    std::uint32_t salience = 0;
};
struct OperatorInput {
    std::string message;
    bool pre_gated = false;
};
struct ToolResultInput {
    std::string tool;
    std::string output;
    bool ok = false;
    bool as_effects = false; // self-effects, not one clicked action
};
using BrainInput = std::variant<TriggerInput, OperatorInput, ToolResultInput>;

// A run of backticks one longer than the longest run in the text, at least 3.
[[nodiscard]] std::string fence_for(std::string_view text);

// The text between fences of backticks one longer than its longest run (at least 3).
[[nodiscard]] std::string fence_text(std::string_view text);

[[nodiscard]] std::string identity_block(std::string_view name);
[[nodiscard]] std::string respond_block(std::string_view plugin_section, const HostTexts& host = linux_host());
[[nodiscard]] std::string persona_block(PersonaState& persona, const KnowledgeView* knowledge);
[[nodiscard]] std::string stable_block(const TurnContext& context, const HostTexts& host = linux_host());
[[nodiscard]] std::string live_block(const TurnContext& context, const BrainInput& input);

// The whole request of one brain turn.
[[nodiscard]] ai::LlmRequest build_brain_request(std::string_view model, const DaemonConfig& config,
                                                 const TurnContext& context, const BrainInput& input,
                                                 std::string_view plugin_section);

} // namespace tallowin::daemon
