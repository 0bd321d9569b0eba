#pragma once
// The parts of the standard AWS configuration the Bedrock back end reads:
// the credential chain as far as it is local (environment variables, then
// the shared credentials and config files of the chosen profile) and the
// service endpoint, which the standard variables can point elsewhere.

#include "halvane/sigv4.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace halvane::aws {

// Credentials from AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY (and
// AWS_SESSION_TOKEN), else from the profile AWS_PROFILE (or "default") in
// AWS_SHARED_CREDENTIALS_FILE (or ~/.aws/credentials), then in
// AWS_CONFIG_FILE (or ~/.aws/config). The error says where it looked; it
// never holds a secret.
[[nodiscard]] std::expected<Credentials, std::string> default_credentials();

// AWS_ENDPOINT_URL_BEDROCK_RUNTIME, else AWS_ENDPOINT_URL, else the public
// endpoint of the region; no trailing "/".
[[nodiscard]] std::string bedrock_runtime_endpoint(std::string_view region);

} // namespace halvane::aws
