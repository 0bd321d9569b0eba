#pragma once
// Brings up SDL's video system and loads its OpenGL library on a thread of its
// own while start-up does the rest. A software driver links a whole compiler when
// it loads, and the display's GL set-up takes tens of milliseconds more; done
// here, once, on the display the window opens on, the window opens as soon as
// it is asked for. A second thread loads the driver's libraries meanwhile, so
// that SDL's GL set-up, which waits for its video system, finds them loaded.

#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tallowin::app {

class VideoStart {
    struct Key {
        explicit Key() = default;
    };

public:
    explicit VideoStart(Key) {}
    // What loads the GL driver ahead of SDL returns what keeps it loaded, which
    // is let go once SDL's own GL set-up has it; null when it could not be
    // loaded, which leaves SDL to load it. A bare hold drew nothing ahead.
    struct Preloaded {
        Preloaded(std::shared_ptr<void> hold_ = nullptr, bool drew_ahead_ = false)
            : hold(std::move(hold_)), drew_ahead(drew_ahead_) {}
        std::shared_ptr<void> hold;
        // Whether the interface was drawn once ahead with the preloaded driver.
        bool drew_ahead = false;
    };
    using Preload = std::function<Preloaded()>;

    // Starts the threads; without a thread the caller's does the work before
    // returning. With the cache folder, a first start also draws the
    // interface once ahead with the preloaded driver.
    [[nodiscard]] static std::shared_ptr<VideoStart> begin(std::optional<std::filesystem::path> cache_folder);
    // The same, with the driver loaded ahead by `preload`.
    [[nodiscard]] static std::shared_ptr<VideoStart> begin(Preload preload);

    VideoStart(const VideoStart&) = delete;
    VideoStart& operator=(const VideoStart&) = delete;
    ~VideoStart() = default;

    // Whether a rectangle (screen pixels) touches any display. Waits for the
    // video system, not for the GL library; no display when it could not start.
    [[nodiscard]] bool on_any_display(int left, int top, int right, int bottom) const;

    // Returns once the thread is done: SDL may then be used from the caller's thread.
    void wait();
    // Returns once the interface drawn ahead is in the driver's shader cache,
    // at once when it was not drawn ahead. Call after `wait`.
    void wait_for_draw_ahead() const;
    // Whether the preload kept the window's GL programs for it to link: a first
    // start's does, so that the window's context compiles nothing and keeps none
    // of the compiler's megabytes, and this waits until they are kept. Any other
    // start is told at once.
    [[nodiscard]] bool programs_kept_ahead() const;

private:
    struct Bounds {
        int x, y, w, h;
    };
    void run(std::promise<std::vector<Bounds>>& displays);

    std::shared_future<std::vector<Bounds>> displays_;
    // Counted down once SDL's GL library is loaded or will not be.
    std::latch sdl_gl_settled_{1};
    // Counted down once the interface drawn ahead is in the driver's shader
    // cache, or once it is known that it is not drawn ahead.
    mutable std::latch drawn_ahead_{1};
    // Set by the preload; none when the preload was given by the caller.
    std::shared_future<bool> programs_kept_;
    std::jthread preload_;
    std::jthread thread_;
};

} // namespace tallowin::app
