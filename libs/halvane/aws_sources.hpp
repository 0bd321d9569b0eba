#pragma once
// Credential sources of the AWS chain that live outside the shared files'
// plain keys: a helper program named by `credential_process`, a role assumed
// through STS with the keys of a `source_profile`, the container credentials
// endpoint and the instance metadata service. What to ask for is decided
// here; the Bedrock back end sends it as part of a call.

#include "halvane/aws_config.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvane::aws {

// The keys of a profile: its config-file section ([profile NAME], or
// [default]) overlaid by its credentials-file section. None when neither exists.
[[nodiscard]] std::optional<std::map<std::string, std::string>> profile_keys(std::string_view profile);

// A helper program that prints credentials (the `credential_process` setting).
struct CredentialProcess {
    std::string profile;
    std::vector<std::string> argv;
};

// A role to assume with the credentials of another profile.
struct AssumeRole {
    std::string profile;
    std::string role_arn;
    std::string session_name;
    std::optional<std::string> external_id;
    std::string source_profile;
};

// What a profile gets its credentials from, in the order the SDKs try them:
// a role to assume, single sign-on, a helper program, then plain keys.
using ProfileSource = std::variant<std::monostate, AssumeRole, SsoProfile, CredentialProcess, Credentials>;
[[nodiscard]] std::expected<ProfileSource, std::string> profile_source(std::string_view profile);
// What the source profile of a role gets its credentials from.
[[nodiscard]] std::expected<ProfileSource, std::string> role_source(const AssumeRole& role);
// A role chain longer than this is a mistake in the files (or a loop).
inline constexpr int kMaxRoleChain = 8;
// The profile the chain reads: AWS_PROFILE, else "default".
[[nodiscard]] std::string chosen_profile();

// A command line split into words as a POSIX shell splits it (blanks,
// single and double quotes, backslashes), without running a shell. Shell
// syntax that only a shell understands (pipes, redirections, `$`, `;`, `&`,
// back quotes) is refused, since the program is started directly.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> split_command(std::string_view command);

// What a finished helper program left behind.
struct HelperOutput {
    std::uint32_t exit_code = 0;
    std::string out;
    std::string err;
};
using HelperDone = std::function<void(std::expected<HelperOutput, std::string>)>;
// Starts a helper program (the words as they are, never through a shell) off
// the calling thread, stops it at `limit`, and calls `done` once from any thread.
using HelperRunner = std::function<void(std::vector<std::string> argv, std::chrono::milliseconds limit, HelperDone done)>;

inline constexpr std::chrono::milliseconds kHelperLimit{30'000};

// The credentials a helper program printed (JSON, "Version": 1).
[[nodiscard]] std::expected<ExpiringCredentials, std::string>
read_process_credentials(const CredentialProcess& process, const HelperOutput& output,
                         std::chrono::system_clock::time_point now);

// The form body of STS AssumeRole.
[[nodiscard]] std::string assume_role_request(const AssumeRole& role);
// The credentials of an STS answer with their expiry; `what` names the
// source in the error ("the web identity", "role `arn:…`").
[[nodiscard]] std::expected<ExpiringCredentials, std::string>
read_sts_answer(std::uint16_t status, std::string_view xml, std::string_view what,
                std::chrono::system_clock::time_point now);

// The container credentials endpoint: AWS_CONTAINER_CREDENTIALS_RELATIVE_URI
// on the container agent's fixed address, else AWS_CONTAINER_CREDENTIALS_FULL_URI
// when it points at this machine, the container agent or an https server;
// with the token of AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE or
// AWS_CONTAINER_AUTHORIZATION_TOKEN.
struct ContainerEndpoint {
    std::string url;
    std::optional<std::string> authorization;
};
// None when neither variable is set; an error sentence for an endpoint that
// is refused or a token that cannot be read.
[[nodiscard]] std::expected<std::optional<ContainerEndpoint>, std::string> container_endpoint();

// The credentials JSON of the container endpoint or of the instance metadata
// service (AccessKeyId, SecretAccessKey, Token, Expiration); `what` names
// the service in the error.
[[nodiscard]] std::expected<ExpiringCredentials, std::string>
read_metadata_credentials(std::uint16_t status, std::string_view json, std::string_view what,
                          std::chrono::system_clock::time_point now);

// AWS_EC2_METADATA_SERVICE_ENDPOINT, else the link-local address; none when
// AWS_EC2_METADATA_DISABLED is "true".
[[nodiscard]] std::optional<std::string> instance_metadata_endpoint();
inline constexpr std::string_view kImdsTokenPath = "/latest/api/token";
inline constexpr std::string_view kImdsRolePath = "/latest/meta-data/iam/security-credentials/";

// Services on the local link answer at once or not at all.
inline constexpr std::chrono::milliseconds kLocalConnectLimit{1'000};

} // namespace halvane::aws
