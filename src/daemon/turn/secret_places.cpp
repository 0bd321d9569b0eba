#include "daemon/turn/secret_places.hpp"

#include "paths.hpp"

#include <algorithm>

namespace tallowin::daemon {

namespace fs = std::filesystem;

std::vector<fs::path> app_own_folders() {
    std::vector<fs::path> folders;
    for (auto folder : {paths::config_dir(), paths::data_dir()})
        if (folder) folders.push_back(std::move(*folder));
    return folders;
}

bool path_within(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue; // a trailing separator
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

bool secret_file_name(std::string_view name) {
    return name == "config.toml" || name == ".env" || name.starts_with(".env.") || name.ends_with(".env");
}

bool system_secret(const fs::path& path) {
    static constexpr std::array<std::string_view, 6> kDescribesTheMachine{
        "/proc", "/proc/cpuinfo", "/proc/meminfo", "/proc/loadavg", "/proc/uptime", "/proc/version"};
    if (path_within("/proc", path))
        return std::ranges::none_of(kDescribesTheMachine, [&](std::string_view ok) { return path == fs::path(ok); });
    return path_within("/dev", path) && path != "/dev" && path != "/dev/null";
}

} // namespace tallowin::daemon
