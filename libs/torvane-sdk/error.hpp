#pragma once
// The one error of the agent-service library, its display texts, its reading
// of a failed gRPC call, and the bearer value a gRPC call carries.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace torvane_sdk {

struct TorvaneError {
    enum class Kind : std::uint8_t {
        Http,          // "HTTP error {status}: {message}"
        Auth,          // "Authentication error: {message}"
        Network,       // "Network error: {message}"
        Serialization, // "Serialization error: {message}"
        Config,        // "Invalid configuration: {message}"
        Message,       // the message alone
    };
    Kind kind = Kind::Message;
    std::uint16_t status = 0; // Http only
    std::string message;
    // Network only: the call's time limit ran out first.
    bool timed_out = false;

    [[nodiscard]] static TorvaneError http(std::uint16_t status, std::string message) {
        return {Kind::Http, status, std::move(message)};
    }
    [[nodiscard]] static TorvaneError auth(std::string message) { return {Kind::Auth, 0, std::move(message)}; }
    [[nodiscard]] static TorvaneError network(std::string message) { return {Kind::Network, 0, std::move(message)}; }
    [[nodiscard]] static TorvaneError serialization(std::string message) {
        return {Kind::Serialization, 0, std::move(message)};
    }
    [[nodiscard]] static TorvaneError config(std::string message) { return {Kind::Config, 0, std::move(message)}; }

    [[nodiscard]] std::string display() const;
    friend bool operator==(const TorvaneError&, const TorvaneError&) = default;
};

template <class T>
using TorvaneResult = std::expected<T, TorvaneError>;

// A finished gRPC call's status: its code (0 to 16) and message.
struct GrpcStatus {
    int code = 0;
    std::string message;
};

// Not found and permission denied as HTTP 404 and 403, unauthenticated as
// Auth, anything else as HTTP 500 "gRPC error ({description}): {message}".
[[nodiscard]] TorvaneError from_status(const GrpcStatus& status);
// The standard sentence of a gRPC code ("The service is currently unavailable").
[[nodiscard]] std::string_view grpc_code_description(int code);

// "Bearer {token}" for the `authorization` metadata of a gRPC call, refused
// (Auth "Invalid token for gRPC metadata") when it holds a control character
// other than a tab. The value is a secret: never log it.
[[nodiscard]] TorvaneResult<std::string> bearer_metadata(std::string_view token);

} // namespace torvane_sdk
