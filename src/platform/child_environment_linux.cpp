#include "platform/child_environment.hpp"

#include "base/files.hpp"

#include <algorithm>

#include <unistd.h> // environ, with its C linkage wherever this file is compiled

namespace tallowin::platform {
namespace {

// Set for this process's GL, input method and session bus only
// (limit_software_renderer_threads, cache_compose_tables,
// keep_session_bus_from_starting): a program started from a shell must not inherit them.
constexpr std::string_view kOwnVariables[] = {"LP_NUM_THREADS", "XCOMPOSECACHE", "DBUS_SESSION_BUS_ADDRESS"};

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool started_with_variable(std::string_view started_with, std::string_view name) {
    for (std::size_t at = 0; at < started_with.size();) {
        std::size_t end = started_with.find('\0', at);
        if (end == std::string_view::npos) end = started_with.size();
        if (name_of(started_with.substr(at, end - at)) == name) return true;
        at = end + 1;
    }
    return false;
}

} // namespace

std::vector<std::string> child_environment(std::span<const std::string_view> current, std::string_view started_with,
                                           const EnvOverrides& overrides) {
    std::vector<std::string> out;
    for (std::string_view entry : current) {
        const std::string_view name = name_of(entry);
        const bool replaced = std::ranges::any_of(overrides, [&](const auto& o) { return o.first == name; });
        const bool own = std::ranges::find(kOwnVariables, name) != std::end(kOwnVariables) &&
                         !started_with_variable(started_with, name);
        if (!replaced && !own) out.emplace_back(entry);
    }
    for (const auto& [key, value] : overrides) out.push_back(key + "=" + value);
    return out;
}

std::vector<std::string> child_environment(const EnvOverrides& overrides) {
    std::vector<std::string_view> current;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) current.emplace_back(*e);
    // The kernel keeps the environment as it was at exec; setenv does not change it.
    const std::string started_with = base::read_file("/proc/self/environ").value_or(std::string{});
    return child_environment(current, started_with, overrides);
}

std::vector<char*> exec_pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

} // namespace tallowin::platform
