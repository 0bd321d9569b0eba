#pragma once
// The reflection: now and then the brain looks back over the session and may
// propose one diary line, memories, a change of its traits and housekeeping
// effects. This reads its reply; what is applied is decided elsewhere.

#include "ai/llm.hpp"
#include "base/error.hpp"
#include "daemon/brain/context.hpp"
#include "daemon/brain/persona.hpp"
#include "daemon/brain/tool_call.hpp"
#include "daemon/config.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

struct WireMemory {
    std::string memory_kind; // mapped to a memory kind only when saved
    std::string body;
    std::vector<std::string> tags;
};

struct ReflectEnvelope {
    std::optional<std::string> daemon_md_line;
    std::vector<WireMemory> memories;
    std::optional<PersonalityDelta> delta;
    std::vector<ToolCall> effects;
    std::string model;
    std::optional<ai::LlmUsage> usage;

    // Reads a trimmed reply; white space alone is an empty envelope. Errors
    // read "reflect parse: <reason>".
    [[nodiscard]] static base::Result<ReflectEnvelope> parse(std::string_view reply);
};

// The fixed closing of the reflection request.
[[nodiscard]] std::string_view reflection_prompt();

[[nodiscard]] ai::LlmRequest build_reflect_request(std::string_view model, const DaemonConfig& config,
                                                   const TurnContext& context);

// One reflection call: the envelope, or the call's error text unchanged, or the parse error.
[[nodiscard]] base::Result<ReflectEnvelope> reflect(const ai::LlmClient& client, std::string_view model,
                                                    const DaemonConfig& config, const TurnContext& context);

} // namespace tallowin::daemon
