#pragma once
// SHA-1, only where another program names its files by it (the AWS CLI's SSO
// token cache): never for anything that must resist forgery.

#include <string>
#include <string_view>

namespace base {

// The SHA-1 digest of `bytes` as 40 lower-case hex digits.
[[nodiscard]] std::string sha1_hex(std::string_view bytes);

} // namespace base
