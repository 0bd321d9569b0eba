#pragma once
// From settings to a role's effective provider block, the one-line
// description of each role, and the role's shared model client.

#include "ai/llm.hpp"
#include "ai/settings.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::ai {

struct NexaryReady;

namespace roles {

// The model a kind uses when none is configured; none for the gateway and
// the Meridel, which pick their own.
[[nodiscard]] std::optional<std::string_view> default_model(ProviderKind kind);
// The stronger default of the vision and artist roles (Anthropic, Bedrock, OpenRouter).
[[nodiscard]] std::optional<std::string_view> strong_default_model(ProviderKind kind);

// The role's provider, model and Ollama endpoint over the [ai] block; none
// when the role is switched off (only the gate can be, with provider "none").
[[nodiscard]] std::optional<ProviderSettings> resolve_model(const AiSettings& settings, AiRole role);

// The gateway's model for pictures: its chat pick when that reads pictures,
// else the smallest model that does.
[[nodiscard]] std::optional<std::string> gateway_vision_model(const NexaryReady& ready);

// "provider / model" as the role will run, e.g. "anthropic / claude-fable-5-1 (default)"; "off".
[[nodiscard]] std::string describe(const AiSettings& settings, AiRole role);
// "brain=… gate=… vision=… artist=…".
[[nodiscard]] std::string summary(const AiSettings& settings);

// The role's shared client, or a config error naming what is missing.
[[nodiscard]] LlmResult<std::shared_ptr<LlmClient>> build_provider(const ProviderSettings& settings);

// The role's client; none when it is switched off; else one sentence:
// "brain (anthropic): config: anthropic: no API key configured".
[[nodiscard]] std::expected<std::optional<std::shared_ptr<LlmClient>>, std::string> client_for(const AiSettings& settings,
                                                                                             AiRole role);

// The OpenRouter root: blanks and trailing "/" removed, then one trailing "/v1".
[[nodiscard]] std::string openrouter_base_url(std::string_view endpoint);

enum class Sees : std::uint8_t { Yes, No, Unknown };
[[nodiscard]] Sees model_sees_pictures(ProviderKind kind, std::string_view model);

} // namespace roles
} // namespace tallowin::ai
