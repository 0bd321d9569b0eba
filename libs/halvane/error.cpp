/*
 * Builds AiError values and turns them into their display text. The factories start from make,
 * which sets the kind, and fill in just the fields that kind uses; text later switches on the kind
 * and reads those same fields back. The two sides must therefore agree: a string or number that a
 * factory leaves unset would show up in the text as empty or zero. from_http_status picks a
 * factory from a status code.
 */
#include "halvane/error.hpp"

#include <fmt/format.h>

#include <utility>

namespace halvane {

namespace {
// The other fields keep their defaults (empty strings, zero, no value), so whether two errors from
// one factory compare equal depends on their arguments alone.
AiError make(AiError::Kind kind) {
    AiError e;
    e.kind = kind;
    return e;
}
} // namespace

AiError AiError::provider_error(std::string message) {
    auto e = make(Kind::Provider);
    e.message = std::move(message);
    return e;
}
AiError AiError::http(std::string provider, std::uint16_t status, std::string body) {
    auto e = make(Kind::Http);
    e.provider = std::move(provider);
    e.status = status;
    e.body = std::move(body);
    return e;
}
AiError AiError::invalid_input(std::string message) {
    auto e = make(Kind::InvalidInput);
    e.message = std::move(message);
    return e;
}
AiError AiError::unsupported(std::string message) {
    auto e = make(Kind::Unsupported);
    e.message = std::move(message);
    return e;
}
AiError AiError::transport(std::string message) {
    auto e = make(Kind::Transport);
    e.message = std::move(message);
    return e;
}
AiError AiError::rate_limited() { return make(Kind::RateLimited); }
// A missing delay is kept apart from a delay of 0, which text prints as "retry after 0ms".
AiError AiError::provider_rate_limited(std::string provider, std::optional<std::uint64_t> retry_after_ms) {
    auto e = make(Kind::ProviderRateLimited);
    e.provider = std::move(provider);
    e.retry_after_ms = retry_after_ms;
    return e;
}
AiError AiError::authentication_failed(std::string provider, std::string message) {
    auto e = make(Kind::AuthenticationFailed);
    e.provider = std::move(provider);
    e.message = std::move(message);
    return e;
}
AiError AiError::context_length_exceeded(std::string provider, std::uint32_t max,
                                         std::optional<std::uint32_t> requested) {
    auto e = make(Kind::ContextLengthExceeded);
    e.provider = std::move(provider);
    e.max = max;
    e.requested = requested;
    return e;
}
AiError AiError::model_not_found(std::string provider, std::string model) {
    auto e = make(Kind::ModelNotFound);
    e.provider = std::move(provider);
    // The model shares the message field, and text reads it back from there.
    e.message = std::move(model);
    return e;
}
AiError AiError::tool_execution(std::string tool, std::string message) {
    auto e = make(Kind::ToolExecution);
    e.tool = std::move(tool);
    e.message = std::move(message);
    return e;
}
AiError AiError::budget_exceeded(std::string message) {
    auto e = make(Kind::BudgetExceeded);
    e.message = std::move(message);
    return e;
}
AiError AiError::internal(std::string message) {
    auto e = make(Kind::Internal);
    e.message = std::move(message);
    return e;
}

AiError AiError::from_http_status(std::string_view provider, std::uint16_t status, std::string body) {
    // With provider "bedrock", status 403 and body "denied", text gives "authentication failed for
    // provider bedrock: auth failed (403): denied". The code survives in the message alone, as the
    // status field stays 0.
    if (status == 401 || status == 403)
        return authentication_failed(std::string(provider), fmt::format("auth failed ({}): {}", status, body));
    // The body is dropped here, since the text of this kind has no place for it.
    if (status == 429) return provider_rate_limited(std::string(provider));
    // Every other status lands here, even a 2xx, so call this only for answers already known to
    // have failed.
    return http(std::string(provider), status, std::move(body));
}

std::string AiError::text() const {
    switch (kind) {
    case Kind::Provider: return "provider error: " + message;
    case Kind::Http: return fmt::format("provider {} returned {}: {}", provider, status, body);
    case Kind::InvalidInput: return "invalid input: " + message;
    case Kind::Unsupported: return "unsupported: " + message;
    case Kind::Transport: return "transport: " + message;
    case Kind::RateLimited: return "rate limited";
    case Kind::ProviderRateLimited:
        return retry_after_ms ? fmt::format("rate limited by provider {} (retry after {}ms)", provider, *retry_after_ms)
                              : fmt::format("rate limited by provider {} (retry after: not known)", provider);
    case Kind::AuthenticationFailed: return fmt::format("authentication failed for provider {}: {}", provider, message);
    case Kind::ContextLengthExceeded:
        return requested ? fmt::format("context length exceeded for provider {} (max: {}, requested: {})", provider,
                                       max, *requested)
                         : fmt::format("context length exceeded for provider {} (max: {}, requested: not known)",
                                       provider, max);
    case Kind::ModelNotFound: return fmt::format("model not found: {} for provider {}", message, provider);
    case Kind::ToolExecution: return fmt::format("tool execution failed: {}: {}", tool, message);
    case Kind::BudgetExceeded: return "budget exceeded: " + message;
    case Kind::Internal: return "internal: " + message;
    }
    // The switch has no default, so compilers can warn about a kind without a case; this line
    // answers for a value outside the enumerators.
    return "internal: unknown error kind";
}

} // namespace halvane
