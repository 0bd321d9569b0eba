#pragma once
// The user's AI configuration as one plain value: the [ai] provider block of
// config.toml with its environment overrides, and the choice of provider,
// model and endpoint of each AI role (brain, gate, vision, artist), including
// the older places such choices were once kept.
//
// Reading never fails and reports nothing: a missing or broken file, values
// of the wrong type and variables that are not valid Unicode leave the
// defaults in place. Problems show when a role is described or built.
//
// API keys live only in memory here; nothing in this area logs them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::ai {

inline constexpr std::string_view kDefaultOllamaEndpoint = "http://127.0.0.1:11434";
inline constexpr std::string_view kDefaultAnthropicEndpoint = "https://api.anthropic.com";
inline constexpr std::string_view kDefaultOpenAiEndpoint = "https://api.openai.com";
inline constexpr std::string_view kDefaultOpenRouterEndpoint = "https://openrouter.ai/api";
inline constexpr std::string_view kDefaultBedrockRegion = "us-east-1";

// The [ai] block; field names are its keys.
struct ProviderSettings {
    std::string provider = "auto";
    std::string model;
    std::string ollama_endpoint{kDefaultOllamaEndpoint};
    std::string anthropic_endpoint{kDefaultAnthropicEndpoint};
    std::string openai_endpoint{kDefaultOpenAiEndpoint};
    std::string openrouter_endpoint{kDefaultOpenRouterEndpoint};
    std::string bedrock_region{kDefaultBedrockRegion};
    std::optional<std::string> anthropic_api_key;
    std::optional<std::string> openai_api_key;
    std::optional<std::string> openrouter_api_key;
    std::optional<std::string> bedrock_access_key;
    std::optional<std::string> bedrock_secret_key;
    std::optional<std::string> bedrock_session_token;

    // Applies the [ai] table of a config.toml text (only string values count),
    // then the legacy-default migration. A text that is not TOML changes nothing.
    void read(std::string_view config_text);

    friend bool operator==(const ProviderSettings&, const ProviderSettings&) = default;
};

// The six API keys of the block, by their [ai] key names (also their entries
// in the credential store).
using ApiKeyField = std::optional<std::string> ProviderSettings::*;
inline constexpr std::array<std::pair<std::string_view, ApiKeyField>, 6> kApiKeyFields{{
    {"anthropic_api_key", &ProviderSettings::anthropic_api_key},
    {"openai_api_key", &ProviderSettings::openai_api_key},
    {"openrouter_api_key", &ProviderSettings::openrouter_api_key},
    {"bedrock_access_key", &ProviderSettings::bedrock_access_key},
    {"bedrock_secret_key", &ProviderSettings::bedrock_secret_key},
    {"bedrock_session_token", &ProviderSettings::bedrock_session_token},
}};

// The credential store's service under which the settings window keeps API keys.
inline constexpr std::string_view kKeyStoreService = "tallowin-ai";
// Each API key that neither config.toml nor the environment gave, from the
// credential store when one answers. Blocking (the session bus): never on the
// window thread.
void fill_stored_keys(ProviderSettings& block);

enum class AiRole : std::uint8_t { Brain, Gate, Vision, Artist };
inline constexpr std::array<AiRole, 4> kAllRoles{AiRole::Brain, AiRole::Gate, AiRole::Vision, AiRole::Artist};
// "brain", "gate", "vision", "artist".
[[nodiscard]] std::string_view role_name(AiRole role);

// What the configuration says about one role; values are trimmed and never empty.
struct RoleChoice {
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> endpoint;

    [[nodiscard]] static RoleChoice gate_default() { return {std::string("nexary"), {}, {}}; }
    // An Ollama choice of "ornith:35b" at the default local address moves to
    // the gateway when the gateway's socket is there.
    void migrate_legacy_default();

    friend bool operator==(const RoleChoice&, const RoleChoice&) = default;
};

// A setting of [ai] an environment variable replaced for this run: the
// field ("model", "anthropic_api_key", "brain.provider"), the variable, and
// the value from each. A save writes the file's value back while the field
// still holds the variable's.
struct AiOverride {
    std::string field;
    std::string variable;
    std::optional<std::string> from_env;
    std::optional<std::string> from_file;
    friend bool operator==(const AiOverride&, const AiOverride&) = default;
};

struct AiSettings {
    ProviderSettings provider;
    RoleChoice brain;
    RoleChoice gate = RoleChoice::gate_default();
    RoleChoice vision;
    RoleChoice artist;
    // What the environment replaced for this run, in the order it was read.
    std::vector<AiOverride> env_shadow;

    [[nodiscard]] const RoleChoice& role(AiRole r) const;
    [[nodiscard]] RoleChoice& role(AiRole r);

    // config.toml of the configuration folder and the environment, read anew.
    [[nodiscard]] static AiSettings load();
    // The same from a given config.toml text (empty when there is none).
    [[nodiscard]] static AiSettings from_text(std::string_view config_text);

    friend bool operator==(const AiSettings&, const AiSettings&) = default;
};

// The override of a field ("provider", "brain.model", …) while the value in
// force is still the variable's; none once the user changed it.
[[nodiscard]] const AiOverride* live_override(const std::vector<AiOverride>& shadow, std::string_view field,
                                              const std::optional<std::string>& current);
[[nodiscard]] const AiOverride* live_override(const std::vector<AiOverride>& shadow, std::string_view field,
                                              const std::string& current);
// The block and a role as config.toml should keep them: every field that
// still holds its variable's value takes the file's own back.
[[nodiscard]] ProviderSettings persistent_block(ProviderSettings block, const std::vector<AiOverride>& shadow);
[[nodiscard]] RoleChoice persistent_role(AiRole role, RoleChoice choice, const std::vector<AiOverride>& shadow);

struct Roles {
    // The block and the role choices of a config.toml text: the [ai.roles.*]
    // tables, else the legacy [daemon] and [zeln] keys. May change the
    // block's bedrock_region and openrouter_api_key (legacy keys).
    [[nodiscard]] static AiSettings from_settings(std::string_view config_text, ProviderSettings block);
};

} // namespace tallowin::ai
