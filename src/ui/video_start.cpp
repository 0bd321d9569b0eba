#include "ui/video_start.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/gl_driver.hpp"
#include "startup_trace.hpp"

#include <SDL.h>

#include <algorithm>
#include <system_error>

namespace tallowin::app {
namespace {
constexpr const char* kLog = "tallowin";

std::shared_ptr<void> preload_gl_driver() {
    auto preload = platform::GlDriverPreload::load();
    if (!preload) {
        base::log::debug(kLog, "window :: the OpenGL driver was not loaded ahead of SDL: {}", preload.error().message);
        return nullptr;
    }
    startup_trace::phase("OpenGL driver preloaded");
    return std::make_shared<platform::GlDriverPreload>(*std::move(preload));
}
} // namespace

std::shared_ptr<VideoStart> VideoStart::begin() { return begin(preload_gl_driver); }

std::shared_ptr<VideoStart> VideoStart::begin(Preload preload) {
    // Set before the threads start: SDL's hints are not safe to change while it reads them.
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    // Contexts through EGL where it is there: SDL's GLX set-up opens a window and
    // a context of its own to read the extensions before the window's, and GLX's
    // set-up of the display takes tens of milliseconds longer than EGL's. The
    // user's setting (SDL_VIDEO_X11_FORCE_EGL) wins.
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    auto start = std::make_shared<VideoStart>(Key{});
    auto displays = std::make_shared<std::promise<std::vector<Bounds>>>();
    start->displays_ = displays->get_future().share();
    // The threads are joined before `start` goes, so they may hold the plain pointer.
    if (preload) {
        try {
            start->preload_ =
                base::spawn_named("gl-preload", [raw = start.get(), preload = std::move(preload)](std::stop_token) {
                    const std::shared_ptr<void> loaded = preload();
                    // Held until SDL's set-up has the driver too: let go earlier, it would be unloaded.
                    if (loaded) raw->sdl_gl_settled_.wait();
                });
        } catch (const std::system_error&) {
            // SDL loads the driver itself.
        }
    }
    try {
        start->thread_ = base::spawn_named("video-start", [raw = start.get(), displays](std::stop_token) {
            raw->run(*displays);
        });
    } catch (const std::system_error&) {
        start->run(*displays);
    }
    return start;
}

void VideoStart::run(std::promise<std::vector<Bounds>>& displays) {
    struct Settled {
        std::latch& latch;
        ~Settled() { latch.count_down(); }
    } settled{sdl_gl_settled_};
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        // The window asks again and says why it could not open.
        base::log::debug(kLog, "window :: the video system could not be started ahead of the window: {}",
                         SDL_GetError());
        displays.set_value({});
        return;
    }
    std::vector<Bounds> bounds;
    for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) == 0) bounds.push_back({r.x, r.y, r.w, r.h});
    }
    displays.set_value(std::move(bounds));
    if (SDL_GL_LoadLibrary(nullptr) != 0) {
        base::log::debug(kLog, "window :: the OpenGL library could not be loaded through EGL: {}", SDL_GetError());
        // GLX then; the window asks for its visual the same way, as it reads the hint too.
        SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "0");
        if (SDL_GL_LoadLibrary(nullptr) != 0) {
            base::log::debug(kLog, "window :: the OpenGL library could not be loaded ahead of the window: {}",
                             SDL_GetError());
            return;
        }
    }
    startup_trace::phase("OpenGL driver loaded");
}

bool VideoStart::on_any_display(int left, int top, int right, int bottom) const {
    const SDL_Rect strip{left, top, std::max(0, right - left), std::max(0, bottom - top)};
    for (const Bounds& b : displays_.get()) {
        const SDL_Rect display{b.x, b.y, b.w, b.h};
        SDL_Rect overlap;
        if (SDL_IntersectRect(&strip, &display, &overlap) == SDL_TRUE) return true;
    }
    return false;
}

void VideoStart::wait() {
    if (thread_.joinable()) thread_.join();
}

} // namespace tallowin::app
