#pragma once
// Loads the X display's OpenGL driver on a thread of its own while start-up
// does the rest. A software driver links a whole compiler when it loads, which
// takes longer than everything else before the window; started first, it is
// loaded by the time the window asks for a GL visual.

#include <memory>
#include <thread>

namespace tallowin::platform {

class GlDriverPreload {
    struct Key {
        explicit Key() = default;
    };

public:
    explicit GlDriverPreload(Key) {}
    // Starts the load on a thread; none when the window will not use X's GL
    // (no DISPLAY, another video driver or GL library asked for).
    [[nodiscard]] static std::shared_ptr<GlDriverPreload> start();

    GlDriverPreload(const GlDriverPreload&) = delete;
    GlDriverPreload& operator=(const GlDriverPreload&) = delete;
    ~GlDriverPreload() = default;

    // Returns once the thread is done with the driver, loaded or not: the
    // window's own GL calls must not run beside it.
    void wait();

    // Whether start() would load anything with these settings.
    [[nodiscard]] static bool wanted(const char* display, const char* video_driver, const char* gl_library,
                                     const char* force_egl);

private:
    std::jthread thread_;
};

} // namespace tallowin::platform
