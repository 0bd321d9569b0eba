#include "ui/region_present.hpp"

#include "ui/loaded_library.hpp"

#include <SDL_opengl.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstddef>

namespace tallowin::app {

// Xlib's entry points, looked up once; the connection and the window are SDL's.
struct RegionPresenter::Xlib {
    LoadedLibrary library{"libX11.so.6"};
    Display* display = nullptr;
    ::Window window = 0;
    GC gc = nullptr;
    int depth = 0;
    decltype(&XCreateGC) create_gc = library.get<decltype(&XCreateGC)>("XCreateGC");
    decltype(&XFreeGC) free_gc = library.get<decltype(&XFreeGC)>("XFreeGC");
    decltype(&XGetWindowAttributes) window_attributes =
        library.get<decltype(&XGetWindowAttributes)>("XGetWindowAttributes");
    decltype(&XInitImage) init_image = library.get<decltype(&XInitImage)>("XInitImage");
    decltype(&XPutImage) put_image = library.get<decltype(&XPutImage)>("XPutImage");
    decltype(&XFlush) flush = library.get<decltype(&XFlush)>("XFlush");

    [[nodiscard]] bool complete() const {
        return create_gc && free_gc && window_attributes && init_image && put_image && flush;
    }
};

std::unique_ptr<RegionPresenter> RegionPresenter::open(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return nullptr;
    auto x = std::make_unique<Xlib>();
    if (!x->complete()) return nullptr;
    x->display = info.info.x11.display;
    x->window = info.info.x11.window;
    XWindowAttributes attributes{};
    if (x->window_attributes(x->display, x->window, &attributes) == 0 || !attributes.visual) return nullptr;
    // Read back as BGRA bytes, these are the pixels of such a visual on either byte order.
    const Visual& visual = *attributes.visual;
    if (attributes.depth != 24 || visual.red_mask != 0xff0000 || visual.green_mask != 0xff00 ||
        visual.blue_mask != 0xff)
        return nullptr;
    x->depth = attributes.depth;
    x->gc = x->create_gc(x->display, x->window, 0, nullptr);
    if (!x->gc) return nullptr;
    return std::unique_ptr<RegionPresenter>(new RegionPresenter(std::move(x)));
}

RegionPresenter::RegionPresenter(std::unique_ptr<Xlib> x) : x_(std::move(x)) {}

RegionPresenter::~RegionPresenter() {
    if (x_ && x_->gc) x_->free_gc(x_->display, x_->gc);
}

bool RegionPresenter::present(const PixelRegion& region, int framebuffer_height) {
    if (region.width <= 0 || region.height <= 0) return true;
    const auto row = static_cast<std::size_t>(region.width) * 4;
    pixels_.resize(row * static_cast<std::size_t>(region.height));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);
    glReadPixels(region.x, region.y, region.width, region.height, GL_BGRA, GL_UNSIGNED_BYTE, pixels_.data());
    if (glGetError() != GL_NO_ERROR) return false;
    // OpenGL's rows run bottom up, the window's top down.
    for (int top = 0, bottom = region.height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels_.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(top)),
                         pixels_.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(top + 1)),
                         pixels_.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(bottom)));
    XImage image{};
    image.width = region.width;
    image.height = region.height;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(pixels_.data());
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = x_->depth;
    image.bytes_per_line = static_cast<int>(row);
    image.bits_per_pixel = 32;
    image.red_mask = 0xff0000;
    image.green_mask = 0xff00;
    image.blue_mask = 0xff;
    if (x_->init_image(&image) == 0) return false;
    const int top = framebuffer_height - region.y - region.height;
    x_->put_image(x_->display, x_->window, x_->gc, &image, 0, 0, region.x, top, static_cast<unsigned>(region.width),
                  static_cast<unsigned>(region.height));
    x_->flush(x_->display);
    return true;
}

} // namespace tallowin::app
