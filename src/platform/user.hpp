#pragma once
// The current user's passwd entry: the login shell and the home folder.

#include <optional>
#include <string>

namespace tallowin::platform {

[[nodiscard]] std::optional<std::string> login_shell();
[[nodiscard]] std::optional<std::string> passwd_home();

} // namespace tallowin::platform
