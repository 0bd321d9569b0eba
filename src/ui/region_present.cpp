/*
 * Copies regions of the OpenGL back buffer onto an X11 window without a swap. open() checks the
 * window, loads the X libraries at run time and settles whether shared memory may be tried;
 * present() then takes one of two paths. On the shared path the regions are packed end to end into
 * one block, which is not refilled until the server has answered a request queued behind the puts.
 * On the other path each region is read into pixels_ and sent by Xlib. Once a block cannot be
 * shared, the presenter stays on the second path.
 */
#include "ui/region_present.hpp"

#include "ui/loaded_library.hpp"
#include "base/log.hpp"
#include "platform/shared_memory.hpp"

#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace tallowin::app {
namespace {

// GL_MESA_pack_invert: reads return rows top down, as the window wants them.
constexpr GLenum kPackInvertMesa = 0x8758;

// Needs a current OpenGL context, and so does open(), which calls it. Names are compared whole, so
// a longer extension name that merely contains `name` does not count.
bool has_extension(std::string_view name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
            e && name == e)
            return true;
    return false;
}

} // namespace

bool SharedBlockSizing::remake(std::size_t held, std::size_t need, Clock::time_point now) {
    // A need above half the block restarts the kKeepFor wait. With nothing held, a need above zero
    // lands here and on the next line too, so the first block is always made.
    if (need > held / 2) last_large_ = now;
    if (need > held) return true;
    // The line above has ruled out need > held, so the unsigned subtraction cannot wrap. Example:
    // with 8 MiB held, frames of 5 MiB keep restarting the wait; frames of 3 MiB do not, and once
    // five seconds have passed since the last large one the block is remade at 3 MiB.
    return held - need >= kWorthGivingBack && need <= held / 2 && last_large_ && now - *last_large_ >= kKeepFor;
}

// Xlib's entry points, looked up once; the connection and the window are SDL's.
struct RegionPresenter::Xlib {
    // Declared before the entry points because their initialisers read it, and members are
    // initialised in order of declaration. The pointers are good only while it stays open.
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
    decltype(&XGContextFromGC) gc_id = library.get<decltype(&XGContextFromGC)>("XGContextFromGC");
    decltype(&XDisplayString) display_string = library.get<decltype(&XDisplayString)>("XDisplayString");

    [[nodiscard]] bool complete() const {
        return create_gc && free_gc && window_attributes && init_image && put_image && flush && gc_id &&
               display_string;
    }
};

// The MIT-SHM requests, sent through XCB on Xlib's own connection: XCB hands a
// failed attach back as a value, where Xlib would call the process's error
// handler, which SDL has make the program exit.
struct RegionPresenter::Shm {
    LoadedLibrary xcb{"libxcb.so.1"}, shm{"libxcb-shm.so.0"}, xlib_xcb{"libX11-xcb.so.1"};
    using Connection = xcb_connection_t*;
    Connection (*connection_of)(Display*) = xlib_xcb.get<Connection (*)(Display*)>("XGetXCBConnection");
    decltype(&xcb_get_extension_data) extension_data =
        xcb.get<decltype(&xcb_get_extension_data)>("xcb_get_extension_data");
    decltype(&xcb_generate_id) generate_id = xcb.get<decltype(&xcb_generate_id)>("xcb_generate_id");
    decltype(&xcb_request_check) request_check = xcb.get<decltype(&xcb_request_check)>("xcb_request_check");
    decltype(&xcb_flush) flush = xcb.get<decltype(&xcb_flush)>("xcb_flush");
    decltype(&xcb_get_input_focus) input_focus = xcb.get<decltype(&xcb_get_input_focus)>("xcb_get_input_focus");
    decltype(&xcb_get_input_focus_reply) input_focus_reply =
        xcb.get<decltype(&xcb_get_input_focus_reply)>("xcb_get_input_focus_reply");
    // A variable exported by the library, not a function: what is looked up is its address, which
    // XCB takes as the key for the extension.
    xcb_extension_t* shm_id = shm.get<xcb_extension_t*>("xcb_shm_id");
    decltype(&xcb_shm_attach_checked) attach = shm.get<decltype(&xcb_shm_attach_checked)>("xcb_shm_attach_checked");
    decltype(&xcb_shm_detach) detach = shm.get<decltype(&xcb_shm_detach)>("xcb_shm_detach");
    decltype(&xcb_shm_put_image) put_image = shm.get<decltype(&xcb_shm_put_image)>("xcb_shm_put_image");

    xcb_connection_t* c = nullptr;
    std::optional<platform::SharedMemory> memory;
    // Means something only while `memory` holds a block; let_go() detaches by this number.
    xcb_shm_seg_t segment = 0;
    // Asked right after the last put: its answer, there long before the next
    // frame, says the server has read the block.
    std::optional<xcb_get_input_focus_cookie_t> read;
    SharedBlockSizing sizing;

    // One missing symbol is enough for open() to leave shm_ empty, and regions then go through
    // Xlib.
    [[nodiscard]] bool complete() const {
        return connection_of && extension_data && generate_id && request_check && flush && input_focus &&
               input_focus_reply && shm_id && attach && detach && put_image;
    }

    // Room for `bytes` in a block the server has mapped, once the server is
    // done with what it was last given; none when no block could be shared.
    [[nodiscard]] unsigned char* room(std::size_t bytes) {
        // The block may still be the source of the last frame's puts; writing into it earlier
        // could put new pixels into the old frame.
        wait_until_read();
        // `memory` can be dereferenced here because remake() answers true for a held size of 0 and
        // a need above zero, and present() never asks for zero bytes.
        if (!sizing.remake(memory ? memory->size() : 0, bytes, SharedBlockSizing::Clock::now())) return memory->data();
        // The old block goes before the new one is made, so the two are not held at once, and a
        // failure below leaves `memory` empty with nothing to detach.
        let_go();
        auto made = platform::SharedMemory::create(bytes);
        if (!made) return nullptr;
        const xcb_shm_seg_t id = generate_id(c);
        // Waits for the server's answer to the attach. On an error the new block is dropped with
        // `made`, and neither `memory` nor `segment` has been touched.
        if (xcb_generic_error_t* error = request_check(c, attach(c, id, static_cast<std::uint32_t>(made->id()), 0))) {
            std::free(error);
            return nullptr;
        }
        // Comes after the attach has succeeded, since the server finds the block by that id.
        made->forget_id();
        memory = std::move(*made);
        segment = id;
        return memory->data();
    }

    void wait_until_read() {
        // The server handles a connection's requests in order, so the reply to this one means the
        // puts before it are done. The exchange empties `read` first: a cookie is waited on once,
        // and a second call returns at once.
        if (read) std::free(input_focus_reply(c, *std::exchange(read, std::nullopt), nullptr));
    }

    void let_go() {
        wait_until_read();
        if (!memory) return;
        detach(c, segment);
        // The detach is only queued until it is flushed, and no later request is certain to push
        // it out.
        flush(c);
        memory.reset();
    }
};

std::unique_ptr<RegionPresenter> RegionPresenter::open(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads the version to learn which layout of the struct the caller was built with, so it
    // must be set before the call.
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
    // Up to here a plain return leaks nothing; from the next line on the presenter's destructor
    // frees the graphics context.
    if (!x->gc) return nullptr;
    std::unique_ptr<RegionPresenter> presenter(new RegionPresenter(std::move(x)));
    presenter->pack_invert_ = has_extension("GL_MESA_pack_invert");
    // A block's number means the same block only to a server on this computer,
    // which a display reached over the network (ssh's "localhost:10") is not.
    const std::string_view name = presenter->x_->display_string(presenter->x_->display);
    if (name.starts_with(':') || name.starts_with("unix:")) {
        auto shm = std::make_unique<Shm>();
        if (shm->complete()) {
            shm->c = shm->connection_of(presenter->x_->display);
            const xcb_query_extension_reply_t* offered = shm->c ? shm->extension_data(shm->c, shm->shm_id) : nullptr;
            // shm_ is filled only when all the checks have passed, so elsewhere a non-null shm_
            // means a live connection and an offered extension. The block itself is first made in
            // present().
            if (offered && offered->present) presenter->shm_ = std::move(shm);
        }
    }
    return presenter;
}

RegionPresenter::RegionPresenter(std::unique_ptr<Xlib> x) : x_(std::move(x)) {}

// Both steps send requests on SDL's display, so the presenter must be destroyed before SDL closes
// it.
RegionPresenter::~RegionPresenter() {
    if (shm_) shm_->let_go();
    if (x_ && x_->gc) x_->free_gc(x_->display, x_->gc);
}

bool RegionPresenter::read_back(const PixelRegion& region, unsigned char* out) const {
    const auto row = static_cast<std::size_t>(region.width) * 4;
    // Rows are width × 4 bytes, a multiple of 4, so no padding falls between them and `out` needs
    // exactly width × height × 4 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);
    if (pack_invert_) glPixelStorei(kPackInvertMesa, GL_TRUE);
    glReadPixels(region.x, region.y, region.width, region.height, GL_BGRA, GL_UNSIGNED_BYTE, out);
    // Pack state outlives the call; left on, it would flip later reads elsewhere in the program.
    if (pack_invert_) glPixelStorei(kPackInvertMesa, GL_FALSE);
    if (glGetError() != GL_NO_ERROR) return false;
    if (pack_invert_) return true;
    // OpenGL's rows run bottom up, the window's top down.
    for (int top = 0, bottom = region.height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(out + row * static_cast<std::size_t>(top), out + row * static_cast<std::size_t>(top + 1),
                         out + row * static_cast<std::size_t>(bottom));
    return true;
}

bool RegionPresenter::put_through_connection(const PixelRegion& region, int top) {
    const auto row = static_cast<std::size_t>(region.width) * 4;
    // The buffer is a member so that its capacity is reused from one region and frame to the next.
    pixels_.resize(row * static_cast<std::size_t>(region.height));
    if (!read_back(region, pixels_.data())) return false;
    XImage image{};
    image.width = region.width;
    image.height = region.height;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(pixels_.data());
    // Bytes in the order B, G, R, A, read lowest first, give 0xAARRGGBB, which is what the masks
    // below describe. Xlib uses this field to convert for a server of the other byte order.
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
    // The struct is filled by hand, so Xlib must check it and set its function pointers before it
    // can be put.
    if (x_->init_image(&image) == 0) return false;
    x_->put_image(x_->display, x_->window, x_->gc, &image, 0, 0, region.x, top, static_cast<unsigned>(region.width),
                  static_cast<unsigned>(region.height));
    x_->flush(x_->display);
    return true;
}

bool RegionPresenter::present(const std::vector<PixelRegion>& regions, int framebuffer_height) {
    const auto bytes_of = [](const PixelRegion& r) {
        return r.width > 0 && r.height > 0 ? static_cast<std::size_t>(r.width) * 4 * static_cast<std::size_t>(r.height)
                                           : std::size_t{0};
    };
    std::size_t bytes = 0;
    for (const PixelRegion& r : regions) bytes += bytes_of(r);
    if (bytes == 0) return true;
    // Turns OpenGL's bottom-left origin into X11's top-left one: in a framebuffer 600 high, a
    // region at y 100 and 50 high starts at row 450.
    const auto top = [&](const PixelRegion& r) { return framebuffer_height - r.y - r.height; };
    unsigned char* room = shm_ ? shm_->room(bytes) : nullptr;
    if (shm_ && !room) {
        // No block could be made, or the server could not map it (one that
        // keeps its own): the connection from here on.
        shm_.reset();
        base::log::debug("tallowin", "window :: no memory could be shared with the display; regions go through its connection");
    }
    if (!shm_) {
        for (const PixelRegion& r : regions)
            if (bytes_of(r) > 0 && !put_through_connection(r, top(r))) return false;
        return true;
    }
    // Where the next region starts in the block: after one of 100 × 10 pixels it is 4000. The
    // server gets the same offset, and empty regions take no space.
    std::size_t offset = 0;
    for (const PixelRegion& r : regions) {
        if (bytes_of(r) == 0) continue;
        if (!read_back(r, room + offset)) return false;
        const auto width = static_cast<std::uint16_t>(r.width), height = static_cast<std::uint16_t>(r.height);
        shm_->put_image(shm_->c, static_cast<xcb_drawable_t>(x_->window), static_cast<xcb_gcontext_t>(x_->gc_id(x_->gc)),
                        width, height, 0, 0, width, height, static_cast<std::int16_t>(r.x),
                        static_cast<std::int16_t>(top(r)), static_cast<std::uint8_t>(x_->depth),
                        XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shm_->segment, static_cast<std::uint32_t>(offset));
        offset += bytes_of(r);
    }
    // Queued after all the puts, so that one reply covers the whole frame; the next room() or
    // let_go() waits for it.
    shm_->read = shm_->input_focus(shm_->c);
    shm_->flush(shm_->c);
    return true;
}

} // namespace tallowin::app
