#include "platform/display_connection.hpp"

#include "base/log.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tallowin::platform {
namespace {

constexpr const char* kLog = "tallowin";

// Xlib's own would print its sentence and exit on the spot; for a display
// nobody watches, Xlib still exits after this returns.
int say_the_connection_broke(Display* display) {
    base::log::error(kLog, "window :: the connection to the X display {} broke", DisplayString(display));
    return 0;
}

} // namespace

struct DisplayConnection::Impl {
    Display* display = nullptr;
    std::string name;
    int wake_fd = -1;
    std::atomic<bool> lost{false};
    XIOErrorHandler before = nullptr;

    ~Impl() {
        if (display != nullptr) {
            XSetIOErrorExitHandler(display, nullptr, nullptr);  // Xlib's exit again
            XSetIOErrorHandler(before);
        }
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() const {
        const std::uint64_t one = 1;
        while (::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Called instead of exit(1), on the thread that met the broken connection.
    // Xlib never empties the output buffer of a broken connection, and the
    // first request past a full one is a null pointer: emptied here, what SDL
    // asks before the loop sees the loss is dropped instead.
    static void note_loss(Display* display, void* self) {
        display->bufptr = display->buffer;
        auto& impl = *static_cast<Impl*>(self);
        impl.lost.store(true);
        impl.wake();
    }
};

DisplayConnection::DisplayConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DisplayConnection::~DisplayConnection() = default;

base::Result<std::unique_ptr<DisplayConnection>> DisplayConnection::watch(void* x_display) {
    auto impl = std::make_unique<Impl>();
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0)
        return base::fail(std::string("the display's wake-up handle could not be made: ") + std::strerror(errno));
    impl->display = static_cast<Display*>(x_display);
    impl->name = DisplayString(impl->display);
    impl->before = XSetIOErrorHandler(say_the_connection_broke);
    XSetIOErrorExitHandler(impl->display, &Impl::note_loss, impl.get());
    return std::make_unique<DisplayConnection>(std::move(impl));
}

void DisplayConnection::wait(std::optional<std::chrono::milliseconds> timeout) {
    pollfd fds[2] = {{ConnectionNumber(impl_->display), POLLIN, 0}, {impl_->wake_fd, POLLIN, 0}};
    const int ms = timeout ? static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, timeout->count())) : -1;
    if (::poll(fds, 2, ms) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t woken = 0;
        [[maybe_unused]] const ssize_t n = ::read(impl_->wake_fd, &woken, sizeof woken);
    }
}

void DisplayConnection::wake() { impl_->wake(); }

bool DisplayConnection::lost() const {
    if (impl_->lost.load()) return true;
    // Xlib notices only at its next read, and the GL driver's swap sends its
    // picture on the same connection in pieces as large as the server takes:
    // none, once the connection is broken, so it would send them for ever.
    pollfd socket{ConnectionNumber(impl_->display), POLLIN, 0};
    return ::poll(&socket, 1, 0) == 1 && (socket.revents & (POLLHUP | POLLERR)) != 0;
}

const std::string& DisplayConnection::name() const { return impl_->name; }

} // namespace tallowin::platform
