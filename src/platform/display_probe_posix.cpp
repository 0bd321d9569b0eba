/*
 * Finds out by connecting to the local sockets where a Wayland or X server would listen, closing
 * each connection at once. Wayland is asked first, and X only when that gives no answer. Where a
 * check cannot tell, it says yes and leaves the verdict to the window system.
 */
#include "platform/display_probe.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tallowin::platform {
namespace {

// Connects to a local socket; `abstract` names one in the abstract namespace.
bool socket_answers(std::string_view path, bool abstract) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract name begins with a zero byte, already there from `addr{}`, so the path moves up
    // by one.
    const std::size_t offset = abstract ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // nothing is known: let the window system try
    // Every byte counted belongs to an abstract name, so padding must stay out:
    // "/tmp/.X11-unix/X0" gives 2 + 1 + 17 = 20.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
    ::close(fd);
    return ok;
}

std::string_view env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
}

bool wayland_answers() {
    // This variable hands over a connection that is already open, so there is no path to try.
    if (!env("WAYLAND_SOCKET").empty()) return true;
    std::string_view name = env("WAYLAND_DISPLAY");
    if (name.empty()) name = "wayland-0";
    if (name.front() == '/') return socket_answers(name, false);
    const std::string_view runtime = env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    return socket_answers(std::string(runtime) + "/" + std::string(name), false);
}

// The display number of a local X display (":0", ":1.0", "unix:2"); none for
// another host or a form this does not read.
std::optional<std::string> local_x_number(std::string_view display) {
    const auto colon = display.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = display.substr(0, colon);
    if (!host.empty() && host != "unix") return std::nullopt;
    std::string_view number = display.substr(colon + 1);
    // ":1.0" leaves "1.0" after the colon and "1" here; without a dot the whole text stays.
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return std::string(number);
}

bool x11_answers() {
    const std::string_view display = env("DISPLAY");
    if (display.empty()) return false;
    const auto number = local_x_number(display);
    if (!number) return true;
    const std::string path = "/tmp/.X11-unix/X" + *number;
    // A server may listen on either form, so one answer is enough.
    return socket_answers(path, true) || socket_answers(path, false);
}

} // namespace

bool display_may_answer() { return wayland_answers() || x11_answers(); }

} // namespace tallowin::platform
