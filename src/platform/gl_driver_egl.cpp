#include "platform/gl_driver.hpp"

#include "base/shared_library.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace tallowin::platform {

// libEGL is opened rather than linked: the window system opens it anyway.
struct GlDriverPreload::Display {
    base::SharedLibrary egl;
    decltype(&eglTerminate) terminate = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;

    explicit Display(base::SharedLibrary egl_) : egl(std::move(egl_)) {}
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    ~Display() {
        if (display != EGL_NO_DISPLAY) terminate(display);
    }
};

base::Result<GlDriverPreload> GlDriverPreload::load() {
    auto egl = base::SharedLibrary::open("libEGL.so.1");
    if (!egl) return std::unexpected(std::move(egl).error());
    auto preload = std::make_unique<Display>(*std::move(egl));
    decltype(&eglGetProcAddress) get_proc_address = nullptr;
    decltype(&eglInitialize) initialize = nullptr;
    if (auto bound = base::all_bound({preload->egl.bind(get_proc_address, "eglGetProcAddress"),
                                      preload->egl.bind(initialize, "eglInitialize"),
                                      preload->egl.bind(preload->terminate, "eglTerminate")});
        !bound)
        return std::unexpected(std::move(bound).error());
    const auto platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(get_proc_address("eglGetPlatformDisplayEXT"));
    if (!platform_display)
        return base::fail("This EGL has no eglGetPlatformDisplayEXT, so it cannot load the driver without a display.");
    preload->display = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (preload->display == EGL_NO_DISPLAY)
        return base::fail("EGL has no display without a window system (Mesa's surfaceless platform).");
    EGLint major = 0, minor = 0;
    if (initialize(preload->display, &major, &minor) != EGL_TRUE) {
        preload->display = EGL_NO_DISPLAY;
        return base::fail("EGL could not set up its display without a window system.");
    }
    return GlDriverPreload(std::move(preload));
}

GlDriverPreload::GlDriverPreload(std::unique_ptr<Display> display) : display_(std::move(display)) {}
GlDriverPreload::GlDriverPreload(GlDriverPreload&&) noexcept = default;
GlDriverPreload& GlDriverPreload::operator=(GlDriverPreload&&) noexcept = default;
GlDriverPreload::~GlDriverPreload() = default;

} // namespace tallowin::platform
