#pragma once
// Loading a display's OpenGL driver takes tens of milliseconds, most of them
// paid once per process: its libraries (a whole compiler for the software
// renderer) are opened and linked. Set up on a display connection of its own,
// on another thread while the window system starts, the driver is found
// already loaded when the window system's own GL set-up asks for it.

#include "base/error.hpp"

#include <memory>

namespace tallowin::platform {

class GlDriverPreload {
public:
    // Opens a connection to `display` (null: the one DISPLAY names) and sets up
    // GLX on it, which loads the display's driver. Blocks until it is loaded.
    [[nodiscard]] static base::Result<GlDriverPreload> load(const char* display = nullptr);

    GlDriverPreload(GlDriverPreload&&) noexcept;
    GlDriverPreload& operator=(GlDriverPreload&&) noexcept;
    GlDriverPreload(const GlDriverPreload&) = delete;
    GlDriverPreload& operator=(const GlDriverPreload&) = delete;
    // Closes the connection. The driver stays loaded while another connection
    // of this process has set up GLX; with none it is unloaded.
    ~GlDriverPreload();

private:
    struct Connection;
    explicit GlDriverPreload(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

} // namespace tallowin::platform
