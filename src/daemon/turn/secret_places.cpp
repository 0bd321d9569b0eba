/*
 * Sorts a path into secret, free or outside by comparing it with fixed tables and the caller's
 * bounds, without reading the file itself. The secret tests come first, so a secret place inside
 * the followed folder or a system folder stays secret. place_of expects a path with its links
 * resolved, which is the form real_path gives.
 */
#include "daemon/turn/secret_places.hpp"

#include "paths.hpp"

#include <algorithm>

namespace tallowin::daemon {

namespace fs = std::filesystem;

std::vector<fs::path> app_own_folders(const fs::path& daemon_folder) {
    std::vector<fs::path> folders;
    if (!daemon_folder.empty()) folders.push_back(daemon_folder);
    for (auto folder : {paths::config_dir(), paths::data_dir()})
        if (folder) folders.push_back(std::move(*folder));
    return folders;
}

// The match is exact and case-sensitive: `.env.local` and `prod.env` count, `.environment` does
// not.
bool secret_file_name(std::string_view name) {
    return name == "config.toml" || name == ".env" || name == ".envrc" || name.starts_with(".env.") ||
           name.ends_with(".env");
}

// Devices that only give bytes or take them.
constexpr std::array<std::string_view, 5> kPlainDevices{"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom",
                                                        "/dev/full"};

bool system_secret(const fs::path& path) {
    if (std::ranges::any_of(kSystemSecretPlaces, [&](std::string_view place) { return path_within(place, path); }))
        return true;
    static constexpr std::array<std::string_view, 7> kDescribesTheMachine{
        "/proc", "/proc/cpuinfo", "/proc/meminfo", "/proc/loadavg", "/proc/uptime", "/proc/version", "/proc/stat"};
    // Below /proc a path is secret unless listed: `/proc/meminfo` passes, `/proc/self/environ`
    // does not. The list is matched by equality, so having "/proc" in it does not let its children
    // through.
    if (path_within("/proc", path))
        return std::ranges::none_of(kDescribesTheMachine, [&](std::string_view ok) { return path == fs::path(ok); });
    return path_within("/dev", path) && path != "/dev" &&
           std::ranges::none_of(kPlainDevices, [&](std::string_view d) { return path == fs::path(d); });
}

namespace {

// The system's own folders, which hold no user's data.
constexpr std::array<std::string_view, 10> kSystemFolders{"/usr", "/bin",  "/sbin", "/lib", "/lib32",
                                                          "/lib64", "/libx32", "/etc", "/opt", "/proc"};

std::vector<fs::path> secret_roots(const ReadBounds& bounds) {
    std::vector<fs::path> roots;
    const auto add = [&](const fs::path& place) {
        roots.push_back(place.lexically_normal());
        std::error_code ec;
        // Both spellings are kept: if `~/.ssh` links to another folder, that folder is secret too.
        // When resolving fails, the written form still stands.
        if (auto real = fs::weakly_canonical(place, ec); !ec && real != roots.back()) roots.push_back(real);
    };
    if (bounds.home && !bounds.home->empty()) {
        for (std::string_view place : kHomeSecretPlaces) add(*bounds.home / place);
        for (std::string_view place : kOwnPlaces) add(*bounds.home / place);
    }
    for (std::string_view place : kSystemSecretPlaces) add(place);
    for (const auto& folder : bounds.own_folders)
        if (!folder.empty()) add(folder);
    return roots;
}

} // namespace

Place place_of(const fs::path& real, bool whole, const ReadBounds& bounds) {
    const std::vector<fs::path> secrets = secret_roots(bounds);
    if (std::ranges::any_of(secrets, [&](const fs::path& s) { return path_within(s, real); })) return Place::Secret;
    if (secret_file_name(real.filename().string()) || system_secret(real)) return Place::Secret;
    // A whole read goes downwards, so containment is also tested the other way round: reading
    // `~/.config` whole would take in `.config/gh`, though the folder is not itself in the table.
    if (whole && (path_within(real, "/proc") ||
                  std::ranges::any_of(secrets, [&](const fs::path& s) { return path_within(real, s); })))
        return Place::Secret;
    // Following `/` would make every remaining path free, so a root folder is passed over and the
    // later tests decide.
    if (bounds.followed && !bounds.followed->empty() && *bounds.followed != bounds.followed->root_path() &&
        path_within(*bounds.followed, real))
        return Place::Free;
    if (std::ranges::any_of(kSystemFolders, [&](std::string_view f) { return path_within(fs::path(f), real); }))
        return Place::Free;
    if (std::ranges::any_of(kPlainDevices, [&](std::string_view d) { return real == fs::path(d); })) return Place::Free;
    // A look at the root or the devices' folder, not into them.
    if (!whole && (real == real.root_path() || real == "/dev")) return Place::Free;
    return Place::Outside;
}

std::optional<fs::path> real_path(const fs::path& folder, const fs::path& written) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(written.is_absolute() ? written : folder / written, ec);
    if (ec || real.empty()) return std::nullopt;
    // A trailing slash can leave an empty last part, which would hide the name from
    // secret_file_name. The root is its own parent and stays as it is.
    if (real.has_parent_path() && real.filename().empty()) real = real.parent_path();
    return real;
}

} // namespace tallowin::daemon
