#include "ui/window.hpp"
#include "ui/field_paste.hpp"

#include "ui/atlas_texture.hpp"
#include "ui/cell_layers.hpp"
#include "ui/video_start.hpp"
#include "ui/window_host.hpp"

#include "ui/fonts.hpp"
#include "ui/frame_causes.hpp"
#include "ui/frame_damage.hpp"
#include "ui/frame_pacer.hpp"
#include "ui/gl_programs.hpp"
#include "ui/typed_ahead.hpp"
#include "ui/interface_warmup.hpp"
#include "ui/memory_give_back.hpp"
#include "ui/kept_back_buffer.hpp"
#include "ui/region_present.hpp"
#include "ui/solid_fills.hpp"
#include "ui/style.hpp"
#include "base/log.hpp"
#include "platform/display_connection.hpp"
#include "platform/display_probe.hpp"
#include "platform/memory.hpp"
#include "platform/thread_clock.hpp"
#include "platform/x_clipboard.hpp"
#include "startup_trace.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace tallowin::app {
namespace {

constexpr const char* kWindowLog = "tallowin";
// One line a frame at trace level, with what asked for it.
constexpr const char* kFramesLog = "tallowin::frames";

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Frames drawn after input so that hover and press states settle.
constexpr int kFramesAfterInput = 2;
// How long after the first frame the start's passing allocations are handed back.
constexpr std::int64_t kStartSettleMs = 3000;
// ... and at most this much later while the fonts it asked for wait to be
// saved: frames closer than the save's quiet gap (a watcher's, an animation's)
// may put the save off for as long as they come.
constexpr std::int64_t kStartFontsWaitMs = 5000;

// Time between two refreshes of the window's display; 0 when it does not say.
std::int64_t refresh_interval_ns(SDL_Window* window) {
    SDL_DisplayMode mode{};
    return SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0 ? 1'000'000'000 / mode.refresh_rate : 0;
}

} // namespace

void LoopWake::wake() const {
    const std::lock_guard lock(mutex_);
    if (connection_) connection_->wake();
}

void LoopWake::set(std::shared_ptr<platform::DisplayConnection> connection) {
    const std::lock_guard lock(mutex_);
    connection_ = std::move(connection);
}

void Repainter::push(std::int32_t code) const {
    SDL_Event e{};
    e.type = event_type_;
    e.user.code = code;
    SDL_PushEvent(&e);
    if (wake_) wake_->wake();
}

void Repainter::request() {
    if (!started_.load(std::memory_order_acquire)) return;
    push(0);
}

void Repainter::request_for_reading() {
    if (!started_.load(std::memory_order_acquire)) return;
    push(2);
}

void Repainter::request_for_input() {
    if (!started_.load(std::memory_order_acquire)) return;
    push(3);
}

void Repainter::request_after(std::chrono::milliseconds delay) {
    const std::int64_t due = steady_now_ns() + std::chrono::nanoseconds(delay).count();
    std::int64_t current = deadline_.load(std::memory_order_acquire);
    while ((current == 0 || due < current) &&
           !deadline_.compare_exchange_weak(current, due, std::memory_order_acq_rel)) {
    }
    // Another thread wakes the loop so that it sleeps to the new deadline; code
    // 1 draws no frame. The window thread reads the deadline before it sleeps.
    if (std::this_thread::get_id() == window_thread_ || !started_.load(std::memory_order_acquire)) return;
    push(1);
}

void Repainter::clear_deadline_if_due(std::int64_t now_ns) {
    std::int64_t current = deadline_.load(std::memory_order_acquire);
    while (current != 0 && current <= now_ns &&
           !deadline_.compare_exchange_weak(current, 0, std::memory_order_acq_rel)) {
    }
}

void ExitRequest::request() {
    requested_.store(true);
    // Both sides use sequentially consistent order: either the loop sees the
    // flag when it looks, or the event type is set here and wakes it.
    if (const std::uint32_t type = event_type_.load(); type != 0) {
        SDL_Event e{};
        e.type = type;
        e.user.code = 1;  // wakes the loop without drawing
        SDL_PushEvent(&e);
        if (wake_) wake_->wake();
    }
}

// The wake-up is set before the event type that makes `request` read it.
void ExitRequest::arm(std::uint32_t event_type, std::shared_ptr<const LoopWake> wake) {
    wake_ = std::move(wake);
    event_type_.store(event_type);
}

Vec2f WindowHost::content_size() const {
    if (!window) return headless_size;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    return {static_cast<float>(w), static_cast<float>(h)};
}

float WindowHost::pixels_per_point() const {
    if (!window) return 1.0f;
    int w = 0, dw = 0, h = 0, dh = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    return w > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
}

WindowPlacement WindowHost::placement() const {
    if (!window) return headless_placement;
    WindowPlacement p;
    const Uint32 flags = SDL_GetWindowFlags(window);
    p.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    p.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    p.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    // The same corner SDL_CreateWindow places, so a restart puts the window back where it was.
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    p.outer_pos = Vec2f{static_cast<float>(x), static_cast<float>(y)};
    return p;
}

std::shared_ptr<const Image> WindowHost::read_back_buffer() const {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    auto image = std::make_shared<Image>();
    image->width = w;
    image->height = h;
    image->rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    std::vector<std::uint8_t> flipped(image->rgba.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y)
        std::memcpy(image->rgba.data() + static_cast<std::size_t>(y) * row,
                    flipped.data() + static_cast<std::size_t>(h - 1 - y) * row, row);
    return image;
}

InputFrame& Frame::input() { return host_.input; }
Vec2f Frame::content_size() const { return host_.content_size(); }
float Frame::pixels_per_point() const { return host_.pixels_per_point(); }
WindowPlacement Frame::placement() const { return host_.placement(); }
ImGuiContext* Frame::gui() const { return host_.gui; }

Vec2f Frame::display_size() const {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    return {size.x, size.y};
}

void Frame::stop_keyboard_navigation() {
    if (host_.gui) ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
}
void Frame::start_keyboard_navigation() {
    if (host_.gui) ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}
void Frame::request_repaint() { host_.repaint_now = true; }
bool Frame::for_readings_alone() const { return host_.readings_alone; }
bool Frame::for_input() const { return host_.for_input; }
void Frame::request_repaint_after(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) { host_.repaint_now = true; return; }
    if (host_.repainter) host_.repainter->request_after(delay);
}
std::shared_ptr<Repainter> Frame::repainter() const { return host_.repainter; }
void Frame::request_screenshot() { host_.screenshot_wanted = true; }
void Frame::cancel_close() { host_.close_cancelled = true; }
void Frame::close() { host_.close_asked_by_app = true; }

base::Result<std::string> Frame::clipboard_text() const {
    // On X the clipboard is read by a reader that takes a text handed over in
    // pieces, which SDL reads as nothing (and then holds its owner up).
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (host_.window && SDL_GetWindowWMInfo(host_.window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        auto read = platform::read_x_clipboard({.x_display = info.info.x11.display,
                                                .patience = std::chrono::milliseconds(3000),
                                                .most_bytes = std::size_t{256} << 20});
        if (!read) return std::unexpected(std::move(read.error()));
        if (*read) return std::move(**read);
    }
    char* text = SDL_GetClipboardText();
    if (!text) return base::fail(std::string("the clipboard could not be read: ") + SDL_GetError());
    std::string out(text);
    SDL_free(text);
    if (out.empty() && SDL_HasClipboardText() == SDL_TRUE)
        return base::fail(std::string("the clipboard could not be read: ") + SDL_GetError());
    return out;
}

void Frame::set_clipboard_text(const std::string& text) const {
    if (SDL_SetClipboardText(text.c_str()) != 0)
        base::log::warn("tallowin::tab", "clipboard write failed: {}", SDL_GetError());
}

bool rect_on_any_display(int left, int top, int right, int bottom) {
    // Asked just before the window opens: the video system brought up for the
    // question stays up for the window, since closing and reopening the display
    // connection costs tens of milliseconds of start-up. run_native's SDL_Quit ends it.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const SDL_Rect strip{left, top, std::max(0, right - left), std::max(0, bottom - top)};
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
        SDL_Rect overlap;
        if (SDL_IntersectRect(&strip, &bounds, &overlap) == SDL_TRUE) return true;
    }
    return false;
}

namespace {

struct SdlSession {
    bool ok = false;
    SdlSession() { ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0; }
    ~SdlSession() { if (ok) SDL_Quit(); }
};

// SDL's own wait is woken from other threads through a second connection to
// the display, which a worker would find broken before the window does when
// the X server dies. On X the loop waits on the display itself instead, so
// only this thread ever speaks to it; null elsewhere.
std::shared_ptr<platform::DisplayConnection> watch_x_display(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return nullptr;
    auto watched = platform::DisplayConnection::watch(info.info.x11.display);
    if (!watched) {
        base::log::warn(kWindowLog, "window :: {}; SDL waits for the display itself", watched.error().message);
        return nullptr;
    }
    return std::move(*watched);
}

// Waits up to `timeout` (none: as long as it takes) for an event; false when
// the wait ended without one.
bool wait_for_event(SDL_Event& event, std::optional<std::chrono::milliseconds> timeout,
                    platform::DisplayConnection* connection) {
    if (!connection)
        return (timeout ? SDL_WaitEventTimeout(&event, static_cast<int>(timeout->count())) : SDL_WaitEvent(&event)) == 1;
    if (SDL_PollEvent(&event) == 1) return true;
    // A broken connection reads as ready for ever, and SDL must not pump it again.
    if (connection->lost()) return false;
    connection->wait(timeout);
    return SDL_PollEvent(&event) == 1;
}

void set_icon(SDL_Window* window, const Image& icon) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(icon.rgba.data()), icon.width, icon.height, 32, icon.width * 4,
        SDL_PIXELFORMAT_ABGR8888);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

// The interface's program, from the binary an earlier start kept when there is one.
unsigned int interface_program(const char* const* vertex, int vertex_count, const char* const* fragment,
                               int fragment_count) {
    auto linked = gl_programs::link({vertex, static_cast<std::size_t>(vertex_count)},
                                    {fragment, static_cast<std::size_t>(fragment_count)});
    if (!linked) {
        base::log::warn(kWindowLog, "window :: the interface's shaders could not be built. {}", linked.error().message);
        return 0;
    }
    return linked->program;
}

// The pixels that hold `box` (points from the top left), rounded outwards.
PixelRegion pixel_region(const DamageBox& box, const ImDrawData& data, int framebuffer_height) {
    const ImVec2 scale = data.FramebufferScale;
    const auto x0 = static_cast<int>(std::floor((box.x0 - data.DisplayPos.x) * scale.x));
    const auto x1 = static_cast<int>(std::ceil((box.x1 - data.DisplayPos.x) * scale.x));
    const auto y0 = static_cast<int>(std::floor((box.y0 - data.DisplayPos.y) * scale.y));
    const auto y1 = static_cast<int>(std::ceil((box.y1 - data.DisplayPos.y) * scale.y));
    return {std::max(0, x0), std::max(0, framebuffer_height - y1), std::max(0, x1 - std::max(0, x0)),
            std::max(0, y1 - std::max(0, y0))};
}

bool is_input_event(const SDL_Event& e, std::uint32_t repaint_type) {
    if (e.type == repaint_type) return false;
    switch (e.type) {
    case SDL_KEYDOWN: case SDL_KEYUP: case SDL_TEXTINPUT: case SDL_TEXTEDITING:
    case SDL_MOUSEMOTION: case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: case SDL_MOUSEWHEEL:
    case SDL_WINDOWEVENT: case SDL_QUIT: case SDL_DROPFILE: case SDL_DROPTEXT:
    case SDL_CLIPBOARDUPDATE: case SDL_RENDER_TARGETS_RESET:
        return true;
    default:
        return false;
    }
}

// Keys pressed since the last frame. Dear ImGui reads a key as held or not
// when a frame starts, so a press and its release drained together (a short
// tap while a frame is slow) would never be seen by a field: the release
// waits for the next frame instead, as the backend already does for clicks.
// Enter, Tab, Escape and chords may hand the keyboard to another field (a
// window opens or closes, the focus moves), which takes keys only from the
// next frame on: what is typed after them waits for that frame too, or a fast
// typist's first letters would go to the field they left or to none.
class UnseenPresses {
  public:
    [[nodiscard]] bool must_wait(const SDL_Event& e) const {
        if (e.type == SDL_KEYUP) {
            const SDL_Scancode k = e.key.keysym.scancode;
            // A chord's modifier let go before its key would leave the frame a bare key.
            if (chord_ && k >= SDL_SCANCODE_LCTRL && k <= SDL_SCANCODE_RGUI) return true;
            return std::ranges::find(pressed_, k) != pressed_.end();
        }
        return keyboard_may_move_ && (e.type == SDL_KEYDOWN || e.type == SDL_TEXTINPUT);
    }
    void saw(const SDL_Event& e) {
        if (e.type != SDL_KEYDOWN) return;
        pressed_.push_back(e.key.keysym.scancode);
        const SDL_Scancode k = e.key.keysym.scancode;
        const bool chord = (e.key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0 &&
                           (k < SDL_SCANCODE_LCTRL || k > SDL_SCANCODE_RGUI);
        chord_ = chord_ || chord;
        keyboard_may_move_ = keyboard_may_move_ || k == SDL_SCANCODE_RETURN || k == SDL_SCANCODE_KP_ENTER ||
                             k == SDL_SCANCODE_TAB || k == SDL_SCANCODE_ESCAPE || chord;
    }
    void frame_started() {
        pressed_.clear();
        keyboard_may_move_ = false;
        chord_ = false;
    }

  private:
    std::vector<SDL_Scancode> pressed_;
    bool keyboard_may_move_ = false;
    bool chord_ = false;  // a key pressed with Ctrl, Alt or Super
};

// The backend reads the modifiers SDL holds once it has drained the queue:
// a chord pressed and let go in one burst (a slow frame) would reach the
// field as a bare key. Each key takes the modifiers its own event carried.
void take_event_modifiers(const SDL_Event& e) {
    if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return;
    ImGuiIO& io = ImGui::GetIO();
    const Uint16 mod = e.key.keysym.mod;
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
}

} // namespace

base::Result<void> run_native(WindowOptions options, const AppFactory& make_app,
                              std::shared_ptr<ExitRequest> exit) {
    WindowHost host;
    // A plain counter: no SDL system needs to be up for it. Requests made before
    // the event queue is are dropped, as the first frame draws everything anyway.
    const std::uint32_t repaint_type = SDL_RegisterEvents(1);
    const auto wake = std::make_shared<LoopWake>();
    host.repainter = std::make_shared<Repainter>(repaint_type, wake);

    IMGUI_CHECKVERSION();
    host.gui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // window state is the session file's business
    io.LogFilename = nullptr;

    // The application is built before the window, as its start (shells, the
    // font atlas) needs neither GL nor SDL: the shells start while the video
    // system and the driver load and the window opens. Until then it sees the
    // size the window will have.
    host.headless_size = options.inner_size;
    Frame frame(host);
    std::unique_ptr<WindowApp> app = make_app(frame);
    startup_trace::phase("app state built");

    // Without a window the application goes as it came: nothing was shown, so nothing is saved.
    const auto abandon = [&](std::string why) {
        app.reset();
        ImGui::DestroyContext(host.gui);
        return base::fail(std::move(why));
    };
    // Before any other SDL call: the video system may still be starting on its thread.
    if (options.video) options.video->wait();
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    if (!options.active) SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    SdlSession sdl;
    if (!sdl.ok) return abandon(std::string("the window system could not be started: ") + SDL_GetError());
    // When no display answers, SDL falls back to drivers that show nothing; the program
    // would then run on with no window anyone can see.
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
        !SDL_getenv("SDL_VIDEODRIVER"))
        return abandon(platform::kNoDisplaySentence);
    host.repainter->start();
    if (exit) exit->arm(repaint_type, wake);

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    // Nothing draws with a stencil, and the software renderer keeps one the window's size.
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    std::uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    const int x = options.position ? static_cast<int>(options.position->x) : SDL_WINDOWPOS_UNDEFINED;
    const int y = options.position ? static_cast<int>(options.position->y) : SDL_WINDOWPOS_UNDEFINED;

    host.window = SDL_CreateWindow(options.title.c_str(), x, y, static_cast<int>(options.inner_size.x),
                                   static_cast<int>(options.inner_size.y), flags);
    if (!host.window) return abandon(std::string("the window could not be created: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(host.window, static_cast<int>(options.min_inner_size.x),
                             static_cast<int>(options.min_inner_size.y));
    if (options.icon) {
        set_icon(host.window, *options.icon);
        options.icon.reset();  // the X server keeps its own copy
    }
    startup_trace::phase("window created");
    const std::shared_ptr<platform::DisplayConnection> connection = watch_x_display(host.window);
    wake->set(connection);
    // Workers may outlive the window: the connection goes before SDL closes the display.
    const struct Unset {
        LoopWake& wake;
        ~Unset() { wake.set(nullptr); }
    } unset{*wake};

    host.gl = SDL_GL_CreateContext(host.window);
    if (!host.gl) {
        std::string why = SDL_GetError();
        SDL_DestroyWindow(host.window);
        return abandon("an OpenGL 3.3 context could not be created: " + why);
    }
    SDL_GL_MakeCurrent(host.window, host.gl);
    SDL_GL_SetSwapInterval(1);
    startup_trace::phase("OpenGL context made");

    ImGui_ImplSDL2_InitForOpenGL(host.window, host.gl);
    // Fields paste through the window's reader too: SDL's gives a busy owner
    // one second and then pastes nothing without a word.
    ui::FieldClipboard field_clipboard([&frame] { return frame.clipboard_text(); });
    field_clipboard.install(io);
    ImGui_ImplOpenGL3_Init(interface_warmup::kGlslVersion);
    ImGui_ImplOpenGL3_SetProgramBuilder(&interface_program);
    SDL_StartTextInput();

    // One cell shader for every terminal tile, kept until the context goes.
    // Linked before the font atlas is waited for, which may still be baking; a
    // first start links binaries the preload built in a context of its own, so
    // this one holds none of the compiler's megabytes.
    cells::Shader cell_shader = cells::Shader::current();
    const bool kept_ahead = options.video && options.video->programs_kept_ahead();
    (void)cell_shader.prepare();
    // On a first start the driver has none of its pipelines cached, and the
    // one behind a scissored clear takes tens of milliseconds to build: that
    // frame draws its fills as the rectangles they are, with the interface's
    // pipeline it builds anyway. Later starts find it cached, and clears cost
    // less there than textured pixels.
    const bool first_start = kept_ahead || !cell_shader.from_kept_binary();
    // The backend's shaders and buffers now. It uploads a four-channel copy of the
    // atlas with them, which ours replaces at once: it is shown a one-pixel atlas
    // instead of megabytes converted and uploaded for nothing.
    {
        ImFontAtlas placeholder;
        placeholder.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
        *placeholder.TexPixelsRGBA32 = ~0u;
        placeholder.TexWidth = placeholder.TexHeight = 1;
        ImFontAtlas* const fonts = std::exchange(io.Fonts, &placeholder);
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        io.Fonts = fonts;
    }
    startup_trace::phase("shaders compiled");
    fonts::install();  // the app normally did this through style::install
    fonts::rebuild_if_needed();  // takes the start's bake, made while the window opened
    // Glyphs of new characters are rasterised on a worker; the frame after they are done shows them.
    fonts::on_new_glyphs([weak = std::weak_ptr<Repainter>(host.repainter)] {
        if (const auto repainter = weak.lock()) repainter->request();
    });
    AtlasTexture atlas_texture;
    atlas_texture.upload(*io.Fonts);
    // Where drawing costs the processor, a frame draws only what it changed.
    const bool kept = keep_back_buffer();
    FrameDamage damage;
    std::pair<int, int> swapped_size{0, 0};
    std::unique_ptr<RegionPresenter> presenter = kept ? RegionPresenter::open(host.window) : nullptr;
    if (kept)
        base::log::debug(kWindowLog, "window :: frames draw only the region they change{}",
                         !presenter                 ? ""
                         : presenter->shares_memory() ? " and show only that region, through memory shared with the display"
                                                      : " and show only that region, through the display's connection");
    bool first_frame = true;
    // The pixels of an uploaded atlas are megabytes the allocator would keep.
    bool atlas_uploaded = true;
    // What the start let go of (decoders, the first bakes, the driver's shader
    // compiles) is trimmed again once it has settled; 0 when done. From then on
    // what work lets go of later (the start's late workers, a flood) is too.
    std::int64_t settled_at_ns = 0;
    MemoryGiveBack give_back(&platform::free_heap_bytes, &platform::return_free_memory);

    int active_frames = kFramesAfterInput;
    FramePacer pacer(refresh_interval_ns(host.window));
    bool repaint_held = false;
    UnseenPresses unseen;
    TypedAhead typed_ahead;
    std::optional<SDL_Event> held_event;
    SolidFills solid_fills;
    FrameCauses causes;  // kept while a repaint is held
    bool running = true;
    const auto display_lost = [&connection] { return connection && connection->lost(); };
    while (running && !display_lost()) {
        const auto clipboard = [&frame] { return frame.clipboard_text(); };
        bool draw = active_frames > 0 || host.pending_screenshot != nullptr;
        causes.settle = causes.settle || active_frames > 0;
        causes.screenshot = causes.screenshot || host.pending_screenshot != nullptr;
        causes.app = causes.app || host.repaint_now;
        bool repaint = host.repaint_now || repaint_held;
        host.repaint_now = false;
        repaint_held = false;
        const std::int64_t next_refresh = pacer.next_frame_ns();

        SDL_Event event;
        bool have = false;
        if (held_event) {
            event = *std::exchange(held_event, std::nullopt);
            have = true;
        } else if (draw || (repaint && steady_now_ns() >= next_refresh)) {
            have = SDL_PollEvent(&event) == 1;
        } else {
            std::int64_t deadline = host.repainter->deadline();
            if (repaint && (deadline == 0 || next_refresh < deadline)) deadline = next_refresh;
            if (deadline == 0) {
                have = wait_for_event(event, std::nullopt, connection.get());
            } else {
                const std::int64_t wait_ns = deadline - steady_now_ns();
                const auto wait_ms = std::chrono::milliseconds(wait_ns <= 0 ? 0 : (wait_ns + 999'999) / 1'000'000);
                have = wait_for_event(event, wait_ms, connection.get());
            }
        }
        while (have && !display_lost()) {
            // What follows the held event stays queued, so the order holds.
            if (unseen.must_wait(event)) {
                held_event = event;
                draw = true;
                causes.input = true;
                break;
            }
            unseen.saw(event);
            if (event.type == repaint_type) {
                if (event.user.code == 0) repaint = causes.worker = true;
                if (event.user.code == 2) repaint = causes.reading = true;
                if (event.user.code == 3) draw = causes.echo = true;
            } else {
                // Shown, uncovered or resized: what is on screen is no longer the last frame.
                if (event.type == SDL_WINDOWEVENT) damage.invalidate();
                ImGui_ImplSDL2_ProcessEvent(&event);
                take_event_modifiers(event);
                translate_event(event, host.input, clipboard);
                if (is_input_event(event, repaint_type)) {
                    draw = causes.input = true;
                    active_frames = std::max(active_frames, kFramesAfterInput);
                }
            }
            have = SDL_PollEvent(&event) == 1;
        }
        if (display_lost()) break;
        if (exit && exit->requested()) break;
        const std::int64_t now = steady_now_ns();
        const std::int64_t deadline = host.repainter->deadline();
        if (deadline != 0 && deadline <= now) {
            host.repainter->clear_deadline_if_due(now);
            repaint = causes.timer = true;
        }
        if (!draw && repaint && !pacer.repaint_due(now)) {
            repaint_held = true;
            continue;
        }
        if (!draw && !repaint) {
            causes = {};
            continue;
        }
        const bool for_input = causes.for_input();
        host.readings_alone = causes.readings_alone();
        host.for_input = for_input;
        const std::string asked_by = base::log::enabled(base::log::Level::Trace, kFramesLog)
                                         ? std::exchange(causes, {}).text()
                                         : (causes = {}, std::string());
        pacer.frame_started(now, for_input);
        const std::int64_t frame_cpu_from = platform::thread_cpu_ns();
        unseen.frame_started();

        if (host.pending_screenshot) {
            host.input.events.emplace_back(ev::Screenshot{std::move(host.pending_screenshot)});
            host.pending_screenshot.reset();
        }
        (void)fonts::drop_unused_sizes(startup_trace::since_launch_ms());
        if (fonts::rebuild_if_needed()) {
            atlas_texture.upload(*io.Fonts);
            atlas_uploaded = true;
            damage.invalidate();
        }
        // A frame falls due when an unused font size may leave the atlas, or
        // for the quiet frame that saves added glyphs, unless this one did.
        if (const auto due = fonts::next_due()) host.repainter->request_after(*due);
        style::set_ui_scale(1.0f);
        ImGui_ImplOpenGL3_NewFrame();
        // The atlas lives in its texture now; the next bake makes new pixels.
        io.Fonts->ClearTexData();
        // The fonts the start asked for may still be on their way and unsaved on a
        // loaded machine: their own timers and workers bring the frames until then.
        const bool settled = settled_at_ns != 0 && now >= settled_at_ns &&
                             (fonts::at_rest() || now >= settled_at_ns + kStartFontsWaitMs * 1'000'000);
        if (settled) {
            settled_at_ns = 0;
        } else if (settled_at_ns != 0 && now < settled_at_ns) {
            // The repainter keeps only the earliest deadline, and one that fell
            // due before the settle's dropped it: ask again until it comes.
            host.repainter->request_after(
                std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(settled_at_ns - now)));
        }
        if (std::exchange(atlas_uploaded, false) || settled) {
            give_back.now();
        } else if (settled_at_ns == 0 && !first_frame) {
            // What the font workers held (a bake's atlas, a save's copy) is let go of on
            // their threads, after the frames that looked: given back once they are done.
            if (fonts::workers_ended()) give_back.now();
            else if (const auto again = give_back.frame(now)) host.repainter->request_after(*again);
        }
        field_clipboard.take_paste_request(host.input, io);
        ImGui_ImplSDL2_NewFrame();
        // The backend reads SDL's global pointer state, which X11 refreshes only
        // on raw device motion: a warped pointer (xdotool, remote desktops) would
        // leave ImGui at the old spot while button events arrive at the new one.
        // The motion events carry the current position, so they win.
        if (host.input.pointer) io.MousePos = {host.input.pointer->x, host.input.pointer->y};
        // That state may also stay where the pointer left the window: once it
        // has left, the interface is told there is no pointer, so no hover or
        // tooltip outlives it. A drag that left the window is left as it was.
        else if (host.input.pointer_outside && !ImGui::IsAnyMouseDown()) io.MousePos = {-FLT_MAX, -FLT_MAX};
        ImGui::NewFrame();
        forget_chord_text(host.input, true);
        typed_ahead.frame_started();

        host.close_cancelled = false;
        app->update(frame);
        typed_ahead.frame_built(host.input.chord_text_forgotten);
        // Characters that left the screen in this frame fall due to leave the atlas.
        if (const auto due = fonts::next_due()) host.repainter->request_after(*due);

        ImGui::Render();
        field_clipboard.frame_done(io);
        ImDrawData& draw_data = *ImGui::GetDrawData();
        // A first start's trial draw builds the pipeline this frame would.
        if (first_frame && options.video) options.video->wait_for_draw_ahead();
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(host.window, &dw, &dh);
        const DamageBox whole{draw_data.DisplayPos.x, draw_data.DisplayPos.y,
                              draw_data.DisplayPos.x + draw_data.DisplaySize.x,
                              draw_data.DisplayPos.y + draw_data.DisplaySize.y};
        // A picture asked for is the frame's whole, not what earlier frames left.
        if (host.screenshot_wanted) damage.invalidate();
        // Through shared memory a region costs the display server one copy of
        // its pixels, where a swap sends the whole window through the
        // connection: a flood in a grid that fills most of a large window is
        // shown as the grid.
        damage.whole_past(presenter && presenter->shares_memory() ? 1.0f : kMostOfTheDisplay);
        const std::optional<DamageBox> redraw =
            kept ? damage.compare(draw_data, io.Fonts->TexID, cells::command_signature) : whole;
        const PixelRegion region = redraw ? pixel_region(*redraw, draw_data, dh) : PixelRegion{};
        const bool part = redraw && !(*redraw == whole);
        // What of the region changed: a box about each changed thing, drawn and shown alone.
        std::vector<PixelRegion> parts;
        if (part)
            for (const DamageBox& box : damage.parts()) parts.push_back(pixel_region(box, draw_data, dh));
        if (redraw) {
            glViewport(0, 0, dw, dh);
            glClearColor(0, 0, 0, 1);
            if (part) {
                clip_draw_data(draw_data, damage.parts());
                glEnable(GL_SCISSOR_TEST);
                for (const PixelRegion& p : parts) {
                    glScissor(p.x, p.y, p.width, p.height);
                    glClear(GL_COLOR_BUFFER_BIT);
                }
                glDisable(GL_SCISSOR_TEST);
            } else {
                glClear(GL_COLOR_BUFFER_BIT);
            }
            // The triangles outside their clips go first: the fills are then
            // looked for among those of the region alone.
            if (kept) drop_unseen_triangles(draw_data);
            if (!(first_frame && first_start)) solid_fills.convert(draw_data);
            ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
        }
        if (!asked_by.empty())
            base::log::trace(kFramesLog, "frame :: built for {}; {}", asked_by,
                             redraw ? fmt::format("drew {}x{} pixels{}", region.width, region.height,
                                                  parts.size() > 1 ? fmt::format(" in {} parts", parts.size()) : "")
                                    : std::string("nothing changed, nothing drawn"));
        // The start's last timer has fired: from here the window is at rest.
        if (settled) base::log::trace(kFramesLog, "frame :: the start has settled");
        if (host.screenshot_wanted) {
            host.screenshot_wanted = false;
            host.pending_screenshot = host.read_back_buffer();
        }
        // A frame that changed nothing leaves the screen as it is.
        if (redraw && !display_lost() && !(part && presenter && presenter->present(parts, dh))) {
            SDL_GL_SwapWindow(host.window);
            // The software driver looks at the window's size again after a swap,
            // not before: the frame after a swap at a new size is drawn into a
            // new back buffer, which keeps nothing, so it is drawn whole.
            if (kept && std::pair{dw, dh} != swapped_size) {
                swapped_size = {dw, dh};
                damage.invalidate();
                host.repaint_now = true;
            }
        }
        pacer.frame_ended(steady_now_ns(), platform::thread_cpu_ns() - frame_cpu_from);
        if (first_frame) {
            first_frame = false;
            startup_trace::phase("first frame presented");
            settled_at_ns = steady_now_ns() + kStartSettleMs * 1'000'000;
            host.repainter->request_after(std::chrono::milliseconds(kStartSettleMs));
        }

        if ((host.input.close_requested && !host.close_cancelled) || host.close_asked_by_app) running = false;
        host.input.clear_events();
        if (active_frames > 0) --active_frames;
        // A new font size asked for in this frame is baked before the next one.
        if (fonts::rebuild_if_needed()) {
            atlas_texture.upload(*io.Fonts);
            atlas_uploaded = true;
            damage.invalidate();
            host.repaint_now = true;
        } else {
            fonts::keep_start_faces();
        }
    }

    fonts::on_new_glyphs({});
    app->on_exit();
    app.reset();
    cell_shader.reset();
    atlas_texture.release();
    ImGui_ImplOpenGL3_Shutdown();
    if (display_lost()) {
        // Xlib crashes on a request to a broken connection, and closing SDL's
        // second connection to the display would meet Xlib's exit: what is left
        // of the window goes with the process.
        ImGui::DestroyContext(host.gui);
        sdl.ok = false;
        (void)presenter.release();
        return base::fail("the display " + connection->name() + " went away, so the window closed");
    }
    presenter.reset();  // its graphics context belongs to the window's display connection
    SDL_StopTextInput();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(host.gui);
    SDL_GL_DeleteContext(host.gl);
    SDL_DestroyWindow(host.window);
    base::log::debug(kWindowLog, "window :: closed");
    return {};
}

} // namespace tallowin::app
