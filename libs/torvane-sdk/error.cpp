/*
 * Builds the display text of an error and folds gRPC outcomes into the same error type. A failed
 * call's status goes through from_status, which takes its wording from grpc_code_description;
 * display then adds the prefix of the error's kind. bearer_metadata checks a token before it
 * becomes call metadata.
 */
#include "torvane-sdk/error.hpp"

#include "grpc-channel/channel.hpp"

#include <fmt/format.h>

#include <array>

namespace torvane_sdk {

std::string TorvaneError::display() const {
    switch (kind) {
    case Kind::Http: return fmt::format("HTTP error {}: {}", status, message);
    case Kind::Auth: return "Authentication error: " + message;
    case Kind::Network: return "Network error: " + message;
    case Kind::Serialization: return "Serialization error: " + message;
    case Kind::Config: return "Invalid configuration: " + message;
    case Kind::Message: break;
    }
    return message;
}

std::string_view grpc_code_description(int code) {
    // The index is the gRPC code, so the order must stay as it is: index 14 holds "The service is
    // currently unavailable".
    static constexpr std::array<std::string_view, 17> kSentences{
        "The operation completed successfully",
        "The operation was cancelled",
        "Unknown error",
        "Client specified an invalid argument",
        "Deadline expired before operation could complete",
        "Some requested entity was not found",
        "Some entity that we attempted to create already exists",
        "The caller does not have permission to execute the specified operation",
        "Some resource has been exhausted",
        "The system is not in a state required for the operation's execution",
        "The operation was aborted",
        "Operation was attempted past the valid range",
        "Operation is not implemented or not supported",
        "Internal error",
        "The service is currently unavailable",
        "Unrecoverable data loss or corruption",
        "The request does not have valid authentication credentials",
    };
    // Codes outside the standard range are unknown errors, as gRPC reads them.
    return code >= 0 && code < static_cast<int>(kSentences.size()) ? kSentences[static_cast<std::size_t>(code)]
                                                                   : kSentences[2];
}

// Code 0 has no case of its own and would come out as HTTP 500, so callers must test for success
// first. Code 14 with the message "down" becomes status 500 with "gRPC error (The service is
// currently unavailable): down".
TorvaneError from_status(const GrpcStatus& status) {
    switch (status.code) {
    case 5: return TorvaneError::http(404, status.message);
    case 7: return TorvaneError::http(403, status.message);
    case 16: return TorvaneError::auth(status.message);
    default: break;
    }
    return TorvaneError::http(
        500, fmt::format("gRPC error ({}): {}", grpc_code_description(status.code), status.message));
}

TorvaneResult<std::string> bearer_metadata(std::string_view token) {
    std::string value = "Bearer ";
    value += token;
    // The refusal carries a fixed text, so the rejected token does not end up in the error.
    if (!rpc_channel::header_value_ok(value))
        return std::unexpected(TorvaneError::auth("Invalid token for gRPC metadata"));
    return value;
}

} // namespace torvane_sdk
