#include "daemon/turn/sandbox_needs.hpp"

#include "daemon/turn/secret_places.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 8> kNoNetwork{
    "Network is unreachable",
    "Could not resolve host",
    "Temporary failure in name resolution",
    "Name or service not known",
    "Could not resolve hostname",
    "No route to host",
    "Cannot assign requested address",
    "No address associated with hostname",
};

// The path a tool's error line names before `message`: quoted ('x', ‘x’,
// "x"), else the last word of the field before it ("cat: x: …",
// "sh: 1: cannot create x: …").
std::optional<std::string> named_path(std::string_view line, std::string_view message) {
    const std::size_t at = line.find(message);
    if (at == std::string_view::npos || at < 2) return std::nullopt;
    std::string_view before = line.substr(0, at);
    if (!before.ends_with(": ")) return std::nullopt;
    before.remove_suffix(2);
    for (auto [open, close] : std::array<std::pair<std::string_view, std::string_view>, 3>{
             {{"'", "'"}, {"\u2018", "\u2019"}, {"\"", "\""}}}) {
        if (!before.ends_with(close)) continue;
        const std::string_view inner = before.substr(0, before.size() - close.size());
        const std::size_t start = inner.rfind(open);
        if (start == std::string_view::npos) return std::nullopt;
        return std::string(inner.substr(start + open.size()));
    }
    const std::size_t field = before.rfind(": ");
    std::string_view last = field == std::string_view::npos ? before : before.substr(field + 2);
    if (const std::size_t space = last.rfind(' '); space != std::string_view::npos) last = last.substr(space + 1);
    if (last.empty()) return std::nullopt;
    return std::string(last);
}

// The path named after `message`, as Python words it ("… Permission denied: 'x'").
std::optional<std::string> named_after(std::string_view line, std::string_view message) {
    const std::size_t at = line.find(message);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = base::trim(line.substr(at + message.size()));
    if (!rest.starts_with(": ")) return std::nullopt;
    rest.remove_prefix(2);
    if (rest.size() < 3 || rest.front() != '\'' || rest.back() != '\'') return std::nullopt;
    return std::string(rest.substr(1, rest.size() - 2));
}

std::string shown(const fs::path& path, const std::optional<fs::path>& home) {
    if (home && !home->empty() && path_within(*home, path) && path != *home)
        return "~/" + path.lexically_relative(*home).string();
    return path.string();
}

// The path as the command meant it on the computer: "~" is the home, a relative path is below its folder.
fs::path expand_written(const std::string& written, const SandboxPlace& place) {
    if (place.home && (written == "~" || written.starts_with("~/")))
        return (*place.home / written.substr(std::min<std::size_t>(written.size(), 2))).lexically_normal();
    const fs::path path(written);
    return (path.is_absolute() ? path : place.cwd / path).lexically_normal();
}

// Under Landlock a refusal names no cause: a place inside the folder that is
// not kept secret, or one not there at all, was refused a write; a place
// outside that is there was reached, for reading or writing.
std::optional<std::string> denied_under_landlock(const std::string& named, const fs::path& written,
                                                 const SandboxPlace& place) {
    std::error_code ec;
    const bool there = fs::exists(fs::symlink_status(written, ec));
    const fs::path real = fs::weakly_canonical(written, ec);
    if (ec) return std::nullopt;
    const bool inside = path_within(place.followed, real);
    const bool secret = secret_file_name(real.filename().string()) ||
                        place_of(real, false, {place.followed, place.home, {}}) == Place::Secret;
    if (inside && secret)
        return fmt::format("It reads `{}`, a place where secrets are kept.", shown(written, place.home));
    if (!there || inside) return fmt::format("It writes `{}`.", named);
    return fmt::format("It reaches `{}`, outside the folder I follow.", shown(written, place.home));
}

} // namespace

std::optional<std::string> needed_beyond_sandbox(std::string_view said, const SandboxPlace& place) {
    for (std::string_view line : base::split(said, '\n')) {
        if (auto written = named_path(line, "Read-only file system")) return fmt::format("It writes `{}`.", *written);
        if (line.find("Read-only file system") != std::string_view::npos) return std::string("It writes files.");
        if (std::ranges::any_of(kNoNetwork, [&](std::string_view m) { return line.find(m) != std::string_view::npos; }))
            return std::string("It needs the network.");
        for (std::string_view message : {"No such file or directory", "Permission denied"}) {
            auto named = named_path(line, message);
            if (!named && place.writes_denied) named = named_after(line, message);
            if (!named) continue;
            const fs::path written = expand_written(*named, place);
            // The app's own /proc and /dev are not the command's.
            if (path_within("/proc", written) || path_within("/dev", written)) continue;
            if (place.writes_denied && message == "Permission denied") {
                if (auto need = denied_under_landlock(*named, written, place)) return need;
                continue;
            }
            std::error_code ec;
            // Missing in the sandbox but there on the computer: outside the view, or hidden in it.
            if (!fs::exists(fs::symlink_status(written, ec))) continue;
            const fs::path real = fs::weakly_canonical(written, ec);
            if (!ec && path_within(place.followed, real))
                return fmt::format("It reads `{}`, a place where secrets are kept.", shown(written, place.home));
            return fmt::format("It reads `{}`, outside the folder I follow.", shown(written, place.home));
        }
    }
    return std::nullopt;
}

} // namespace tallowin::daemon
