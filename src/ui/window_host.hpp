#pragma once
// The window host's per-window state, shared by the loop and Frame. Tests and
// benchmarks make one without a window (window == nullptr) to run frames
// headless.

#include "ui/window.hpp"

struct SDL_Window;

namespace tallowin::app {

class WindowHost {
public:
    SDL_Window* window = nullptr;
    Vec2f headless_size{1100, 720};
    WindowPlacement headless_placement;
    void* gl = nullptr;  // SDL_GLContext
    ImGuiContext* gui = nullptr;
    std::shared_ptr<Repainter> repainter;
    InputFrame input;
    bool repaint_now = false;
    bool readings_alone = false;  // this frame was asked for by new readings alone
    bool for_input = false;       // this frame shows input, or output that answers it
    bool screenshot_wanted = false;
    std::shared_ptr<const Image> pending_screenshot;
    bool close_cancelled = false;
    bool close_asked_by_app = false;

    Vec2f content_size() const;
    float pixels_per_point() const;
    WindowPlacement placement() const;
    std::shared_ptr<const Image> read_back_buffer() const;
};

} // namespace tallowin::app
