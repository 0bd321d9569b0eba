#pragma once
// Showing one region of a kept back buffer. Mesa's software EGL on X11 offers
// no partial swap (no swap with damage, no partial update), so a swap sends
// the whole window's pixels to the display server: for a meter's sample a
// hundred times what changed. Where the window is an X11 window of 24-bit
// true colour, the region is read back and put on the window instead:
// through a block of memory the server maps (MIT-SHM) where the server is on
// this computer and offers it, else through the connection.

#include <SDL.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace tallowin::app {

// A region of the framebuffer in pixels, bottom-left origin (as OpenGL counts).
struct PixelRegion {
    int x = 0, y = 0, width = 0, height = 0;
};

// When the block shared with the server is made again at another size. A
// flood's frames want most of the window each; a block sized for them is
// given back once a while has passed with only small regions to show.
class SharedBlockSizing {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kKeepFor = std::chrono::seconds(5);
    // Less than this over what is wanted is not worth a new block.
    static constexpr std::size_t kWorthGivingBack = std::size_t(1) << 20;

    // Whether a block of `held` bytes makes way for one of `need` bytes at `now`.
    [[nodiscard]] bool remake(std::size_t held, std::size_t need, Clock::time_point now);

private:
    std::optional<Clock::time_point> last_large_;
};

class RegionPresenter {
public:
    // None where the window is not an X11 window whose pixels are 24-bit
    // true colour, or Xlib cannot be loaded.
    [[nodiscard]] static std::unique_ptr<RegionPresenter> open(SDL_Window* window);
    ~RegionPresenter();
    RegionPresenter(const RegionPresenter&) = delete;
    RegionPresenter& operator=(const RegionPresenter&) = delete;

    // Puts `regions` of the back buffer on the window; false when it could
    // not, and the caller swaps as usual.
    [[nodiscard]] bool present(const std::vector<PixelRegion>& regions, int framebuffer_height);
    // True while regions go through memory shared with the server.
    [[nodiscard]] bool shares_memory() const { return shm_ != nullptr; }

private:
    struct Xlib;
    struct Shm;
    explicit RegionPresenter(std::unique_ptr<Xlib> x);
    // Reads `region` into `out`, rows top down, `region.width` pixels a row.
    [[nodiscard]] bool read_back(const PixelRegion& region, unsigned char* out) const;
    [[nodiscard]] bool put_through_connection(const PixelRegion& region, int top);

    std::unique_ptr<Xlib> x_;
    std::unique_ptr<Shm> shm_;
    bool pack_invert_ = false;  // the driver reads rows top down itself
    std::vector<unsigned char> pixels_;
};

} // namespace tallowin::app
