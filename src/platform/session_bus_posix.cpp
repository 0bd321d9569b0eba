#include "platform/session_bus.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tallowin::platform {
namespace {

// A path below a file that is not a folder: nothing can ever listen there.
constexpr const char* kNoBus = "unix:path=/dev/null/no-session-bus";

bool runtime_folder_has_bus() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

} // namespace

bool session_bus_may_answer() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return std::string_view(address) != kNoBus;
    return runtime_folder_has_bus();
}

void keep_session_bus_from_starting() {
    // An empty address starts nothing either; the user's own always stays.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr && !runtime_folder_has_bus())
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 0);
}

} // namespace tallowin::platform
