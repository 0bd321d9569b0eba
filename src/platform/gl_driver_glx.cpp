/*
 * Loads the OpenGL driver through GLX by opening an X connection and asking about its default
 * screen. load() opens Xlib and libGL, binds the functions it needs, readies Xlib for threads,
 * connects, and then queries GLX; that order matters, since each step relies on the one before.
 * The libraries and the connection live together in a Connection, which the returned preload owns,
 * so an early return or the preload's end closes the display.
 */
#include "platform/gl_driver.hpp"

#include "base/shared_library.hpp"

#include <fmt/format.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace tallowin::platform {

// Both libraries are opened rather than linked: the window system opens them
// anyway, and without a display nothing of them is needed.
struct GlDriverPreload::Connection {
    // Both libraries outlast the close: the destructor's body runs first and the members go after
    // it. Closing a display can call back into libGL, which hooks itself into the connections it
    // has used.
    base::SharedLibrary x11;
    base::SharedLibrary gl;
    decltype(&XCloseDisplay) close_display = nullptr;
    // Null until open_display succeeds, so a failure before that leaves nothing to close.
    Display* display = nullptr;

    Connection(base::SharedLibrary x11_, base::SharedLibrary gl_) : x11(std::move(x11_)), gl(std::move(gl_)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (display) close_display(display);
    }
};

base::Result<GlDriverPreload> GlDriverPreload::load(const char* display) {
    auto x11 = base::SharedLibrary::open("libX11.so.6");
    if (!x11) return std::unexpected(std::move(x11).error());
    auto gl = base::SharedLibrary::open("libGL.so.1");
    if (!gl) return std::unexpected(std::move(gl).error());
    auto connection = std::make_unique<Connection>(*std::move(x11), *std::move(gl));

    decltype(&XInitThreads) init_threads = nullptr;
    decltype(&XOpenDisplay) open_display = nullptr;
    decltype(&XDisplayString) display_string = nullptr;
    // GLX's own declarations would pull in GL's headers for two functions.
    using QueryExtension = int (*)(Display*, int*, int*);
    using QueryExtensionsString = const char* (*)(Display*, int);
    QueryExtension query_extension = nullptr;
    QueryExtensionsString query_extensions_string = nullptr;
    if (auto bound = base::all_bound({connection->x11.bind(init_threads, "XInitThreads"),
                                      connection->x11.bind(open_display, "XOpenDisplay"),
                                      connection->x11.bind(display_string, "XDisplayString"),
                                      connection->x11.bind(connection->close_display, "XCloseDisplay"),
                                      connection->gl.bind(query_extension, "glXQueryExtension"),
                                      connection->gl.bind(query_extensions_string, "glXQueryExtensionsString")});
        !bound)
        return std::unexpected(std::move(bound).error());

    // Another thread opens its own connection meanwhile: Xlib must know of threads first.
    if (init_threads() == 0) return base::fail("Xlib could not be made safe for threads.");
    // A null `display` makes Xlib read DISPLAY, which is why the error text below looks there too.
    // With `:1` passed in and no server there, the message names `:1`.
    connection->display = open_display(display);
    if (!connection->display) {
        const char* named = display ? display : std::getenv("DISPLAY");
        if (!named || !*named) return base::fail("No X display is named: DISPLAY is not set.");
        return base::fail(fmt::format("No X display answered at `{}`.", named));
    }
    // Xlib wants somewhere to write both bases, but only the return value matters here: zero means
    // the server has no GLX.
    int error_base = 0, event_base = 0;
    if (query_extension(connection->display, &error_base, &event_base) == 0)
        return base::fail(fmt::format("The X display `{}` has no GLX extension.",
                                      display_string(connection->display)));
    // The first question about the screen's GLX sets up its driver.
    if (!query_extensions_string(connection->display, DefaultScreen(connection->display)))
        return base::fail(fmt::format("The X display `{}` set up no OpenGL driver for its screen.",
                                      display_string(connection->display)));
    // The connection is handed over still open, since closing it could let the driver be unloaded
    // again.
    return GlDriverPreload(std::move(connection));
}

GlDriverPreload::GlDriverPreload(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
// Defined here, where Connection is complete, because unique_ptr must be able to delete it.
GlDriverPreload::GlDriverPreload(GlDriverPreload&&) noexcept = default;
GlDriverPreload& GlDriverPreload::operator=(GlDriverPreload&&) noexcept = default;
GlDriverPreload::~GlDriverPreload() = default;

} // namespace tallowin::platform
