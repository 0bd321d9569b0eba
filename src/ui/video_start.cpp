#include "ui/video_start.hpp"

#include "ui/interface_warmup.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/gl_driver.hpp"
#include "startup_trace.hpp"

#include <SDL.h>

#include <algorithm>
#include <future>
#include <utility>
#include <system_error>

namespace tallowin::app {
namespace {
constexpr const char* kVideoLog = "tallowin";

// Says once whether the window's programs were kept ahead; that they were not
// when nothing said.
class ProgramsKept {
public:
    explicit ProgramsKept(std::promise<bool>& told) : told_(told) {}
    ProgramsKept(const ProgramsKept&) = delete;
    ProgramsKept& operator=(const ProgramsKept&) = delete;
    ~ProgramsKept() { tell(false); }
    void tell(bool kept) {
        if (!std::exchange(said_, true)) told_.set_value(kept);
    }

private:
    std::promise<bool>& told_;
    bool said_ = false;
};

bool draw_interface_ahead(const platform::GlDriverPreload& driver, const std::filesystem::path& cache_folder,
                          ProgramsKept& kept);

VideoStart::Preloaded preload_gl_driver(const std::optional<std::filesystem::path>& cache_folder,
                                        std::promise<bool>& programs_kept) {
    ProgramsKept kept(programs_kept);
    // Only a first start builds programs ahead: any other window links its own
    // at once, without waiting for the driver to load here.
    if (!cache_folder || interface_warmup::earlier_start_kept(*cache_folder)) kept.tell(false);
    auto preload = platform::GlDriverPreload::load();
    if (!preload) {
        base::log::debug(kVideoLog, "window :: the OpenGL driver was not loaded ahead of SDL: {}", preload.error().message);
        return {};
    }
    startup_trace::phase("OpenGL driver preloaded");
    const bool drew_ahead = cache_folder && draw_interface_ahead(*preload, *cache_folder, kept);
    return {std::make_shared<platform::GlDriverPreload>(*std::move(preload)), drew_ahead};
}

// Done while the window opens, so that the window's first draw finds the
// driver's pipeline in its shader cache. Not when an earlier start kept its
// programs: the cache then has the pipeline already.
bool draw_interface_ahead(const platform::GlDriverPreload& driver, const std::filesystem::path& cache_folder,
                          ProgramsKept& kept) {
    if (interface_warmup::earlier_start_kept(cache_folder)) return false;
    auto context = driver.make_current_context();
    if (!context) {
        base::log::debug(kVideoLog, "window :: no off-screen context for the interface's trial draw: {}",
                         context.error().message);
        return false;
    }
    // The vertex code on a thread of its own, while this one builds the fragment code.
    std::jthread vertex_side;
    try {
        vertex_side = base::spawn_named("gl-warm", [&driver](std::stop_token) {
            auto own = driver.make_current_context();
            if (!own) return;
            if (auto drawn = interface_warmup::draw_vertex_side_once(); !drawn)
                base::log::debug(kVideoLog, "window :: {}", drawn.error().message);
        });
    } catch (const std::system_error&) {
        // The trial draw builds the vertex code itself.
    }
    auto programs = interface_warmup::keep_programs(cache_folder);
    if (!programs) base::log::debug(kVideoLog, "window :: the programs were not kept ahead: {}", programs.error().message);
    kept.tell(programs.has_value());
    if (auto drawn = interface_warmup::draw_once(); !drawn) {
        base::log::debug(kVideoLog, "window :: {}", drawn.error().message);
        return false;
    }
    startup_trace::phase("interface drawn ahead");
    return true;
}
} // namespace

std::shared_ptr<VideoStart> VideoStart::begin(std::optional<std::filesystem::path> cache_folder) {
    auto programs_kept = std::make_shared<std::promise<bool>>();
    auto told = programs_kept->get_future().share();
    auto start = begin([cache_folder = std::move(cache_folder), programs_kept] {
        return preload_gl_driver(cache_folder, *programs_kept);
    });
    start->programs_kept_ = std::move(told);
    return start;
}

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
                    Preloaded loaded = preload();
                    if (!loaded.drew_ahead) raw->drawn_ahead_.count_down();
                    // Held until SDL's set-up has the driver too: let go earlier, it would be unloaded.
                    if (loaded.hold) raw->sdl_gl_settled_.wait();
                    // Letting go ends the preload's display, which first writes
                    // out what is left of the driver's shader cache.
                    loaded.hold.reset();
                    if (loaded.drew_ahead) raw->drawn_ahead_.count_down();
                });
        } catch (const std::system_error&) {
            // SDL loads the driver itself.
            start->drawn_ahead_.count_down();
        }
    } else {
        start->drawn_ahead_.count_down();
    }
    try {
        start->thread_ = base::spawn_named("video-start", [raw = start.get(), displays](std::stop_token) {
            raw->run(*displays);
            // SDL keeps its error text per thread and frees it only for threads it made.
            SDL_TLSCleanup();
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
        base::log::debug(kVideoLog, "window :: the video system could not be started ahead of the window: {}",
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
        base::log::debug(kVideoLog, "window :: the OpenGL library could not be loaded through EGL: {}", SDL_GetError());
        // GLX then; the window asks for its visual the same way, as it reads the hint too.
        SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "0");
        if (SDL_GL_LoadLibrary(nullptr) != 0) {
            base::log::debug(kVideoLog, "window :: the OpenGL library could not be loaded ahead of the window: {}",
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

void VideoStart::wait_for_draw_ahead() const { drawn_ahead_.wait(); }

bool VideoStart::programs_kept_ahead() const {
    if (!programs_kept_.valid()) return false;
    try {
        return programs_kept_.get();
    } catch (const std::future_error&) {
        // The preload never ran.
        return false;
    }
}

} // namespace tallowin::app
