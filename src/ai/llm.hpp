#pragma once
// The application's side of a model call: the request it makes, the answer
// and the error it gets back, and the shared per-role client that does it.
// The provider library (halvane) stays behind this interface.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::ai {

// The provider family of a provider name.
enum class ProviderKind : std::uint8_t { Nexary, Meridel, Ollama, Anthropic, OpenAi, Bedrock, OpenRouter, Unknown };

// Exact match of the ASCII-lower-cased name against the known names; nothing
// is trimmed and "auto" is not a name (callers normalise first).
[[nodiscard]] ProviderKind parse_provider_kind(std::string_view name);
// "nexary", "meridel", "ollama", "anthropic", "openai", "bedrock", "openrouter"; "unknown".
[[nodiscard]] std::string_view provider_kind_name(ProviderKind kind);

// "auto" in any ASCII case becomes "nexary"; any other name is ASCII-lower-cased.
[[nodiscard]] std::string normalize_provider(std::string_view name);

// One of the newest Claude models, which take no temperature.
[[nodiscard]] bool is_newest_claude(std::string_view model);

struct LlmError {
    enum class Kind : std::uint8_t { Config, Network, Http, Parse };
    Kind kind = Kind::Config;
    std::string message; // Config, Network, Parse
    std::uint16_t status = 0; // Http
    std::string body;         // Http

    [[nodiscard]] static LlmError config(std::string message) { return {Kind::Config, std::move(message), 0, {}}; }
    [[nodiscard]] static LlmError network(std::string message) { return {Kind::Network, std::move(message), 0, {}}; }
    [[nodiscard]] static LlmError http(std::uint16_t status, std::string body) {
        return {Kind::Http, {}, status, std::move(body)};
    }
    [[nodiscard]] static LlmError parse(std::string message) { return {Kind::Parse, std::move(message), 0, {}}; }

    // "config: …", "network: …", "HTTP {status}: {body}", "parse: …".
    [[nodiscard]] std::string text() const;
    friend bool operator==(const LlmError&, const LlmError&) = default;
};

struct LlmRequestMessage {
    enum class Role : std::uint8_t { System = 0, User = 1, Assistant = 2 };
    std::string text;
    bool cache = false; // mark for prompt caching
    Role role = Role::User;
};

struct LlmRequest {
    std::string model;
    std::vector<LlmRequestMessage> messages;
    std::chrono::milliseconds timeout{60'000}; // of a one-shot chat
    std::int32_t max_tokens = 0;               // 0 or less: no limit given
    float temperature = 0.7f;
    bool no_thinking = false;
    // Of a whole streamed chat; none: as long as the provider keeps streaming.
    std::optional<std::chrono::milliseconds> stream_limit;
};

struct LlmUsage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t cache_read_tokens = 0;
    std::uint32_t cache_write_tokens = 0;
    friend bool operator==(const LlmUsage&, const LlmUsage&) = default;
};

struct LlmResponse {
    std::string text;
    std::string thinking; // thinking parts joined with "\n"
    std::string finish_reason;
    std::string model;
    std::uint64_t reply_bytes = 0; // the whole reply as compact JSON
    std::optional<LlmUsage> usage;
};

template <class T>
using LlmResult = std::expected<T, LlmError>;

// Receives each piece of streamed text; answers whether to go on.
using TextSink = std::function<bool(std::string_view)>;

// A role's model client, shared by every thread that uses the role. Each call
// blocks the calling thread, which must not be one of the runtime's workers.
class LlmClient {
public:
    virtual ~LlmClient() = default;
    [[nodiscard]] virtual ProviderKind kind() const = 0;
    // "<kind> :: <model>".
    [[nodiscard]] virtual std::string label() const = 0;
    [[nodiscard]] virtual const std::string& model() const = 0;
    [[nodiscard]] virtual LlmResult<LlmResponse> chat(const LlmRequest& request) const = 0;
    [[nodiscard]] virtual LlmResult<void> stream(const LlmRequest& request, const TextSink& on_text) const = 0;
    // One tiny one-shot chat ("ping", 15 s, 4 tokens, temperature 0, no thinking).
    [[nodiscard]] virtual LlmResult<void> ping() const = 0;
};

} // namespace tallowin::ai
