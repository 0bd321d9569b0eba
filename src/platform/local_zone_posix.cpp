#include "platform/local_zone.hpp"

#include "base/text.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <exception>

namespace tallowin::platform {

std::optional<std::string> tz_variable() {
    const char* value = std::getenv("TZ");
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

const date::time_zone* find_zone(std::string_view name) {
    if (name.empty()) return nullptr;
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        // The library says "not found" by throwing; an unknown name is no zone.
        return nullptr;
    }
}

namespace {

// TZ as a zone name: ":" in front is the C library's "a file", and a path
// names the zone after its last "zoneinfo/" (less the posix/ or right/ trees).
std::string_view name_in_tz(std::string_view tz) {
    tz = base::trim(tz);
    if (tz.starts_with(':')) tz.remove_prefix(1);
    if (!tz.starts_with('/')) return tz;
    const auto at = tz.rfind("zoneinfo/");
    if (at == std::string_view::npos) return {};
    tz.remove_prefix(at + 9);
    if (tz.starts_with("posix/") || tz.starts_with("right/")) tz.remove_prefix(6);
    return tz;
}

} // namespace

std::expected<const date::time_zone*, std::string> local_zone() {
    if (const auto tz = tz_variable()) {
        if (const auto* zone = find_zone(name_in_tz(*tz))) return zone;
    }
    try {
        return date::current_zone();
    } catch (const std::exception&) {
        // No /etc/localtime the library can follow: the C library's UTC.
        if (const auto* utc = find_zone("Etc/UTC")) return utc;
        return std::unexpected("this computer's zone database has no zone for its clock, not even UTC");
    }
}

} // namespace tallowin::platform
