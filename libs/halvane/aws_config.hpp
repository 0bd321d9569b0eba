#pragma once
// The parts of the standard AWS configuration the Bedrock back end reads:
// the credential chain as far as it is local (environment variables, then
// the shared credentials and config files of the chosen profile) and the
// service endpoint, which the standard variables can point elsewhere.

#include "halvane/sigv4.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace halvane::aws {

// Credentials from AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY (and
// AWS_SESSION_TOKEN), else from the profile AWS_PROFILE (or "default") in
// AWS_SHARED_CREDENTIALS_FILE (or ~/.aws/credentials), then in
// AWS_CONFIG_FILE (or ~/.aws/config). The error says where it looked; it
// never holds a secret.
[[nodiscard]] std::expected<Credentials, std::string> default_credentials();

// A role to assume with a web identity token: AWS_WEB_IDENTITY_TOKEN_FILE and
// AWS_ROLE_ARN (AWS_ROLE_SESSION_NAME optional), as container platforms set them.
struct WebIdentity {
    std::string token_file;
    std::string role_arn;
    std::string session_name;
};
[[nodiscard]] std::optional<WebIdentity> web_identity_from_env();

// The form body of STS AssumeRoleWithWebIdentity, or why it cannot be made.
[[nodiscard]] std::expected<std::string, std::string> web_identity_request(const WebIdentity& identity);
// The credentials in an STS answer; the error says what was wrong, never a secret.
[[nodiscard]] std::expected<Credentials, std::string> read_sts_credentials(std::string_view xml);

// AWS_ENDPOINT_URL_STS, else AWS_ENDPOINT_URL, else the regional STS endpoint.
[[nodiscard]] std::string sts_endpoint(std::string_view region);

// AWS_ENDPOINT_URL_BEDROCK_RUNTIME, else AWS_ENDPOINT_URL, else the public
// endpoint of the region; no trailing "/".
[[nodiscard]] std::string bedrock_runtime_endpoint(std::string_view region);

} // namespace halvane::aws
