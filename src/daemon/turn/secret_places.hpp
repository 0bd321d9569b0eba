#pragma once
// The places where keys, tokens and passwords are kept. What the Daemon does
// on its own never reads them, and a line that names one beside the network
// waits for the user. A file read and a command line are held by the same
// rules, so neither opens what the other keeps shut.

#include "platform/helpers.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

// Below the home folder: keys, tokens and passwords of the common tools, and
// the histories of what was typed.
inline constexpr std::array<std::string_view, 41> kHomeSecretPlaces{
    ".ssh", ".gnupg", ".aws", ".netrc", ".git-credentials", ".config/git/credentials", ".kube", ".docker",
    ".password-store", ".local/share/keyrings", ".local/share/kwalletd", "Library/Keychains", ".config/gh",
    ".config/hub", ".config/gcloud", ".azure", ".oci", ".config/doctl", ".terraform.d", ".vault-token",
    ".config/containers", ".local/share/containers/auth.json", ".npmrc", ".yarnrc", ".pypirc",
    ".config/pip", ".cargo/credentials", ".cargo/credentials.toml", ".gem/credentials", ".m2/settings.xml",
    ".gradle/gradle.properties", ".composer/auth.json", ".nuget", ".pgpass", ".my.cnf", ".bash_history",
    ".zsh_history", ".python_history", ".psql_history", ".mysql_history", ".local/share/fish/fish_history",
};

// The system folders' own keys and passwords, readable where the app runs as root.
inline constexpr std::array<std::string_view, 10> kSystemSecretPlaces{
    "/etc/shadow",      "/etc/shadow-", "/etc/gshadow",   "/etc/gshadow-",  "/etc/ssh",
    "/etc/ssl/private", "/etc/sudoers", "/etc/sudoers.d", "/etc/wireguard", "/etc/NetworkManager/system-connections"};

// This app's own settings and data where they usually live below the home.
inline constexpr std::array<std::string_view, 2> kOwnPlaces{".config/tallowin", ".local/share/tallowin"};

// The app's own folders, which hold its keys and what the user typed: the
// Daemon's (`daemon_folder`, which may lie elsewhere) and the settings and
// data folders this process has. Every check of what the Daemon may reach
// takes them from here.
[[nodiscard]] std::vector<std::filesystem::path> app_own_folders(const std::filesystem::path& daemon_folder);

using platform::path_within;

// Whether a file of this name holds secrets wherever it is: an environment
// file (a project's `.envrc` too) or a settings file.
[[nodiscard]] bool secret_file_name(std::string_view name);

// Whether an absolute, lexically normal path is one of the system's windows
// on other processes and devices: a process's environment, memory, command
// line or open files, or a device other than those that only give or take
// bytes (/dev/null, /dev/zero, /dev/urandom); or the system's own keys and
// password files (/etc/shadow, /etc/ssh). The few /proc files that
// only describe the machine are not.
[[nodiscard]] bool system_secret(const std::filesystem::path& path);

// Where the Daemon reads on its own: the folder it follows and the system's
// own folders, never a place of the table above.
struct ReadBounds {
    std::optional<std::filesystem::path> followed; // with every link resolved
    std::optional<std::filesystem::path> home;
    std::vector<std::filesystem::path> own_folders;
};

enum class Place {
    Free,    // inside the followed folder, or a system folder that holds no user's data
    Secret,  // a place of the table, or (read whole) a folder holding one
    Outside, // anywhere else: the rest of the home, another writable place
};

// Where a path reached with every link resolved lies; `whole` when the read
// goes into everything below it.
[[nodiscard]] Place place_of(const std::filesystem::path& real, bool whole, const ReadBounds& bounds);

// The path as the kernel reaches it from `folder`: each link and `..`
// resolved in the order they stand, the part that does not exist yet taken
// as written; none when it cannot be resolved.
[[nodiscard]] std::optional<std::filesystem::path> real_path(const std::filesystem::path& folder,
                                                             const std::filesystem::path& written);

} // namespace tallowin::daemon
