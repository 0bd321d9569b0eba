#pragma once
// AWS Signature Version 4 for requests the library sends to AWS services.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane::aws {

struct Credentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::optional<std::string> session_token;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SigningScope {
    std::string region;  // "us-east-1"
    std::string service; // the signing name: "bedrock" for the Bedrock runtime
};

// Adds "x-amz-date", "x-amz-security-token" (with a session token) and
// "Authorization" to `headers`. Every header already there is signed, and so
// is the host taken from `url` (with its port when not the scheme's default).
// The path is taken as sent and encoded once more, as every service but S3
// expects.
void sign(std::string_view method, std::string_view url, Headers& headers, std::string_view body,
          const Credentials& credentials, const SigningScope& scope, std::chrono::system_clock::time_point now);

// Lower-case hex SHA-256 of `bytes`.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// RFC 3986 percent-encoding as SigV4 wants it (base::percent_encode): unreserved bytes stay, the rest
// becomes %XX; "/" stays only when `keep_slash`.
[[nodiscard]] std::string uri_encode(std::string_view s, bool keep_slash);

} // namespace halvane::aws
