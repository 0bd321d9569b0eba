#include "platform/gl_driver_preload.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "startup_trace.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tallowin::platform {
namespace {

constexpr const char* kLog = "tallowin";

// The GL library SDL opens for an X11 window when SDL_VIDEO_GL_DRIVER names none.
constexpr const char* kGlLibrary = "libGL.so.1";

bool set(const char* value) { return value && *value; }

// One more reference on each DRI driver now loaded, so that closing the display
// that loaded it keeps it (and the compiler it linked) for the window's display.
void keep_dri_drivers() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so")) static_cast<std::vector<std::string>*>(out)->emplace_back(name);
            return 0;
        },
        &drivers);
    for (const std::string& driver : drivers) (void)dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

// Asking a display of our own for its GLX extensions makes the GL library pick
// and load the driver for it. The library stays open: SDL opens it again.
void load_driver() {
    void* gl = dlopen(kGlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!gl) {
        base::log::debug(kLog, "window :: {} could not be loaded ahead of the window: {}", kGlLibrary, dlerror());
        return;
    }
    using QueryExtensions = const char* (*)(Display*, int);
    const auto query = reinterpret_cast<QueryExtensions>(dlsym(gl, "glXQueryExtensionsString"));
    Display* display = query ? XOpenDisplay(nullptr) : nullptr;
    if (!display) return;
    (void)query(display, DefaultScreen(display));
    keep_dri_drivers();
    XCloseDisplay(display);
    startup_trace::phase("OpenGL driver loaded");
}

} // namespace

bool GlDriverPreload::wanted(const char* display, const char* video_driver, const char* gl_library,
                             const char* force_egl) {
    if (!set(display) || set(gl_library)) return false;
    if (set(video_driver) && std::strcmp(video_driver, "x11") != 0) return false;
    return !set(force_egl) || std::strcmp(force_egl, "0") == 0;
}

std::shared_ptr<GlDriverPreload> GlDriverPreload::start() {
    if (!wanted(std::getenv("DISPLAY"), std::getenv("SDL_VIDEODRIVER"), std::getenv("SDL_VIDEO_GL_DRIVER"),
                std::getenv("SDL_VIDEO_X11_FORCE_EGL")))
        return nullptr;
    auto preload = std::make_shared<GlDriverPreload>(Key{});
    try {
        preload->thread_ = base::spawn_named("gl-preload", [](std::stop_token) { load_driver(); });
    } catch (const std::system_error&) {
        // Without a thread the window loads the driver itself, as it always could.
        return nullptr;
    }
    return preload;
}

void GlDriverPreload::wait() {
    if (thread_.joinable()) thread_.join();
}

} // namespace tallowin::platform
