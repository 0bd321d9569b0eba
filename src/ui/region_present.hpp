#pragma once
// Showing one region of a kept back buffer. Mesa's software EGL on X11 offers
// no partial swap (no swap with damage, no partial update), so a swap sends
// the whole window's pixels to the display server: for a meter's sample a
// hundred times what changed. Where the window is an X11 window of 24-bit
// true colour, the region is read back and put on the window instead.

#include <SDL.h>

#include <memory>
#include <vector>

namespace tallowin::app {

class LoadedLibrary;

// A region of the framebuffer in pixels, bottom-left origin (as OpenGL counts).
struct PixelRegion {
    int x = 0, y = 0, width = 0, height = 0;
};

class RegionPresenter {
public:
    // None where the window is not an X11 window whose pixels are 24-bit
    // true colour, or Xlib cannot be loaded.
    [[nodiscard]] static std::unique_ptr<RegionPresenter> open(SDL_Window* window);
    ~RegionPresenter();
    RegionPresenter(const RegionPresenter&) = delete;
    RegionPresenter& operator=(const RegionPresenter&) = delete;

    // Puts `region` of the back buffer on the window; false when it could not,
    // and the caller swaps as usual.
    [[nodiscard]] bool present(const PixelRegion& region, int framebuffer_height);

private:
    struct Xlib;
    explicit RegionPresenter(std::unique_ptr<Xlib> x);

    std::unique_ptr<Xlib> x_;
    std::vector<unsigned char> pixels_;
};

} // namespace tallowin::app
