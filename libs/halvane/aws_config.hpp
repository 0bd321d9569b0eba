#pragma once
// The parts of the standard AWS configuration the Bedrock back end reads:
// the credential chain as far as it is local (environment variables, then
// the shared credentials and config files of the chosen profile) and the
// service endpoint, which the standard variables can point elsewhere.

#include "halvane/sigv4.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace halvane::aws {

// An environment variable's value; nothing when it is unset or empty.
[[nodiscard]] std::optional<std::string> env(const char* name);

// Credentials from AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY (and
// AWS_SESSION_TOKEN), else from the profile AWS_PROFILE (or "default") in
// AWS_SHARED_CREDENTIALS_FILE (or ~/.aws/credentials), then in
// AWS_CONFIG_FILE (or ~/.aws/config). The error says where it looked; it
// never holds a secret.
[[nodiscard]] std::expected<Credentials, std::string> default_credentials();
// The key pair of a profile, whole from the credentials file, else whole
// from the config file.
[[nodiscard]] std::optional<Credentials> profile_file_keys(std::string_view profile);
// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are both set.
[[nodiscard]] bool environment_has_keys();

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

// Single sign-on settings of a profile in the config file: written in the
// profile itself (sso_start_url, sso_region, sso_account_id, sso_role_name) or,
// in the newer form, `sso_session = NAME` naming an [sso-session NAME] section
// that holds the start URL and the region.
struct SsoProfile {
    std::string profile;
    std::optional<std::string> session; // the sso-session name, when used
    std::string start_url;
    std::string region;
    std::string account_id;
    std::string role_name;
};
// The SSO settings of the profile AWS_PROFILE (or "default"); none when the
// profile has no SSO keys; an error sentence naming what is missing.
[[nodiscard]] std::expected<std::optional<SsoProfile>, std::string> sso_profile();
[[nodiscard]] std::expected<std::optional<SsoProfile>, std::string> sso_profile(std::string_view profile);

// The file the AWS CLI caches the profile's login in: ~/.aws/sso/cache/ and
// the SHA-1 (hex) of the session name, or of the start URL for the older form.
[[nodiscard]] std::string sso_token_file(const SsoProfile& sso);

// The access token of the cached login, if it is still good at `now`. The
// error tells the user to log in again; it never holds the token.
[[nodiscard]] std::expected<std::string, std::string> read_sso_token(const SsoProfile& sso,
                                                                     std::chrono::system_clock::time_point now);

// AWS_ENDPOINT_URL_SSO, else AWS_ENDPOINT_URL, else the region's SSO portal.
[[nodiscard]] std::string sso_portal_endpoint(std::string_view region);
// Path and query of the portal's GetRoleCredentials for the profile's role.
[[nodiscard]] std::string sso_role_credentials_path(const SsoProfile& sso);

struct ExpiringCredentials {
    Credentials credentials;
    std::chrono::system_clock::time_point expires;
};
// The role credentials of a portal answer; the error says what the portal
// said, never a secret. A refused login (401) asks for a new one.
[[nodiscard]] std::expected<ExpiringCredentials, std::string>
read_sso_role_credentials(const SsoProfile& sso, std::uint16_t status, std::string_view json);

// "2026-03-01T12:00:00Z", with optional fractional seconds and "Z", "UTC" or
// a "+hh:mm" offset, as the AWS tools write expiry times.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text);

// AWS_ENDPOINT_URL_STS, else AWS_ENDPOINT_URL, else the regional STS endpoint.
[[nodiscard]] std::string sts_endpoint(std::string_view region);

// AWS_ENDPOINT_URL_BEDROCK_RUNTIME, else AWS_ENDPOINT_URL, else the public
// endpoint of the region; no trailing "/".
[[nodiscard]] std::string bedrock_runtime_endpoint(std::string_view region);

} // namespace halvane::aws
