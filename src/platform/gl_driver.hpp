#pragma once
// Loading the OpenGL driver takes tens of milliseconds, most of them paid once
// per process: its libraries (a whole compiler for the software renderer) are
// opened and linked. Set up with no display at all while the window system
// starts, the driver is found already loaded when the window's GL asks for it.

#include "base/error.hpp"

#include <memory>

namespace tallowin::platform {

class GlDriverPreload {
public:
    // Loads the driver through EGL without a display (Mesa's surfaceless
    // platform). Blocks until it is loaded.
    [[nodiscard]] static base::Result<GlDriverPreload> load();

    GlDriverPreload(GlDriverPreload&&) noexcept;
    GlDriverPreload& operator=(GlDriverPreload&&) noexcept;
    GlDriverPreload(const GlDriverPreload&) = delete;
    GlDriverPreload& operator=(const GlDriverPreload&) = delete;
    // Lets go of the driver; it stays loaded while the window's GL uses it.
    ~GlDriverPreload();

    // An OpenGL 3.3 core context of the loaded driver, current on the thread
    // that made it for as long as it lives, drawing to a small off-screen buffer
    // whose pixels are laid out as a window's (8-bit red, green and blue).
    class OffscreenContext {
    public:
        OffscreenContext(OffscreenContext&&) noexcept;
        OffscreenContext& operator=(OffscreenContext&&) noexcept;
        OffscreenContext(const OffscreenContext&) = delete;
        OffscreenContext& operator=(const OffscreenContext&) = delete;
        ~OffscreenContext();

    private:
        friend class GlDriverPreload;
        struct State;
        explicit OffscreenContext(std::unique_ptr<State> state);
        std::unique_ptr<State> state_;
    };
    [[nodiscard]] base::Result<OffscreenContext> make_current_context() const;

private:
    struct Display;
    explicit GlDriverPreload(std::unique_ptr<Display> display);
    std::unique_ptr<Display> display_;
};

} // namespace tallowin::platform
