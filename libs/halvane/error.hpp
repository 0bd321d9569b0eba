#pragma once
// The one error type of every AI provider. Its display text is a contract:
// callers show it to people and write it to logs unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvane {

struct AiError {
    enum class Kind : std::uint8_t {
        Provider,              // "provider error: {message}"
        Http,                  // "provider {provider} returned {status}: {body}"
        InvalidInput,          // "invalid input: {message}"
        Unsupported,           // "unsupported: {message}"
        Transport,             // "transport: {message}"
        RateLimited,           // "rate limited"
        ProviderRateLimited,   // "rate limited by provider {provider} (retry after {retry_after_ms}ms)"
        AuthenticationFailed,  // "authentication failed for provider {provider}: {message}"
        ContextLengthExceeded, // "context length exceeded for provider {provider} (max: {max}, requested: {requested})"
        ModelNotFound,         // "model not found: {model} for provider {provider}"
        ToolExecution,         // "tool execution failed: {tool}: {message}"
        BudgetExceeded,        // "budget exceeded: {message}"
        Internal,              // "internal: {message}"
    };

    Kind kind = Kind::Internal;
    std::string provider;
    std::string message; // also the model of ModelNotFound
    std::string body;    // Http
    std::string tool;    // ToolExecution
    std::uint16_t status = 0;
    std::optional<std::uint64_t> retry_after_ms;
    std::uint32_t max = 0;
    std::optional<std::uint32_t> requested;

    [[nodiscard]] static AiError provider_error(std::string message);
    [[nodiscard]] static AiError http(std::string provider, std::uint16_t status, std::string body);
    [[nodiscard]] static AiError invalid_input(std::string message);
    [[nodiscard]] static AiError unsupported(std::string message);
    [[nodiscard]] static AiError transport(std::string message);
    [[nodiscard]] static AiError rate_limited();
    [[nodiscard]] static AiError provider_rate_limited(std::string provider,
                                                       std::optional<std::uint64_t> retry_after_ms = {});
    [[nodiscard]] static AiError authentication_failed(std::string provider, std::string message);
    [[nodiscard]] static AiError context_length_exceeded(std::string provider, std::uint32_t max,
                                                         std::optional<std::uint32_t> requested = {});
    [[nodiscard]] static AiError model_not_found(std::string provider, std::string model);
    [[nodiscard]] static AiError tool_execution(std::string tool, std::string message);
    [[nodiscard]] static AiError budget_exceeded(std::string message);
    [[nodiscard]] static AiError internal(std::string message);

    // The shared mapping of a failed HTTP status: 401/403 authentication,
    // 429 rate limited (no delay: headers are not consulted), else Http.
    [[nodiscard]] static AiError from_http_status(std::string_view provider, std::uint16_t status, std::string body);

    [[nodiscard]] std::string text() const;
    friend bool operator==(const AiError&, const AiError&) = default;
};

} // namespace halvane
