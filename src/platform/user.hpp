#pragma once
// The current user's passwd entry (the login shell and the home folder) and
// the computer's name.

#include <optional>
#include <string>

namespace tallowin::platform {

[[nodiscard]] std::optional<std::string> login_shell();
[[nodiscard]] std::optional<std::string> passwd_home();
// The host name as the system gives it; none when it is empty or unreadable.
[[nodiscard]] std::optional<std::string> host_name();

} // namespace tallowin::platform
