#pragma once
// The places below the home folder where keys, tokens and passwords are
// kept. What the Daemon does on its own never reads them, and a line that
// names one beside the network waits for the user.

#include <array>
#include <string_view>

namespace tallowin::daemon {

inline constexpr std::array<std::string_view, 12> kHomeSecretPlaces{
    ".ssh",           ".gnupg", ".aws",           ".netrc",
    ".git-credentials", ".kube", ".docker",        ".password-store",
    ".local/share/keyrings", ".local/share/kwalletd", "Library/Keychains", ".config/gh",
};

} // namespace tallowin::daemon
