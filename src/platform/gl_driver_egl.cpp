/*
 * Loads the OpenGL driver by setting up an EGL display that belongs to no window system, then
 * makes small off-screen contexts from it on request. load() opens libEGL, binds its functions
 * into a heap-held Display and initializes it; the returned preload owns that Display.
 * make_current_context() borrows it to choose a config, make a buffer and a context, and make both
 * current on the calling thread. A step that fails returns an error, and the destructors undo just
 * what had been made. A context refers to its preload's Display, so it must be destroyed before
 * the preload.
 */
#include "platform/gl_driver.hpp"

#include "base/shared_library.hpp"

#include <algorithm>
#include <array>

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace tallowin::platform {

// libEGL is opened rather than linked: the window system opens it anyway.
struct GlDriverPreload::Display {
    // The function pointers below are valid only while this library is open. The destructor's body
    // runs before the members are destroyed, so `terminate` can still be called there.
    base::SharedLibrary egl;
    decltype(&eglTerminate) terminate = nullptr;
    decltype(&eglBindAPI) bind_api = nullptr;
    decltype(&eglChooseConfig) choose_config = nullptr;
    decltype(&eglGetConfigAttrib) config_attribute = nullptr;
    decltype(&eglCreatePbufferSurface) create_pbuffer = nullptr;
    decltype(&eglDestroySurface) destroy_surface = nullptr;
    decltype(&eglCreateContext) create_context = nullptr;
    decltype(&eglDestroyContext) destroy_context = nullptr;
    decltype(&eglMakeCurrent) make_current = nullptr;
    // Stays EGL_NO_DISPLAY until load() obtains one. The destructor takes that as nothing to
    // terminate, so a load that ends while binding does not call a null `terminate`.
    EGLDisplay display = EGL_NO_DISPLAY;

    explicit Display(base::SharedLibrary egl_) : egl(std::move(egl_)) {}
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    ~Display() {
        if (display != EGL_NO_DISPLAY) terminate(display);
    }
};

base::Result<GlDriverPreload> GlDriverPreload::load() {
    auto egl = base::SharedLibrary::open("libEGL.so.1");
    if (!egl) return std::unexpected(std::move(egl).error());
    // Held on the heap so that its address stays the same when the preload is moved: a context's
    // State keeps a reference to it.
    auto preload = std::make_unique<Display>(*std::move(egl));
    decltype(&eglGetProcAddress) get_proc_address = nullptr;
    decltype(&eglInitialize) initialize = nullptr;
    Display& d = *preload;
    if (auto bound = base::all_bound({d.egl.bind(get_proc_address, "eglGetProcAddress"),
                                      d.egl.bind(initialize, "eglInitialize"), d.egl.bind(d.terminate, "eglTerminate"),
                                      d.egl.bind(d.bind_api, "eglBindAPI"),
                                      d.egl.bind(d.choose_config, "eglChooseConfig"),
                                      d.egl.bind(d.config_attribute, "eglGetConfigAttrib"),
                                      d.egl.bind(d.create_pbuffer, "eglCreatePbufferSurface"),
                                      d.egl.bind(d.destroy_surface, "eglDestroySurface"),
                                      d.egl.bind(d.create_context, "eglCreateContext"),
                                      d.egl.bind(d.destroy_context, "eglDestroyContext"),
                                      d.egl.bind(d.make_current, "eglMakeCurrent")});
        !bound)
        return std::unexpected(std::move(bound).error());
    // An extension function need not be exported by the library, so it is asked for through
    // eglGetProcAddress, not bound with the others, and has its own null check.
    const auto platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(get_proc_address("eglGetPlatformDisplayEXT"));
    if (!platform_display)
        return base::fail("This EGL has no eglGetPlatformDisplayEXT, so it cannot load the driver without a display.");
    preload->display = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (preload->display == EGL_NO_DISPLAY)
        return base::fail("EGL has no display without a window system (Mesa's surfaceless platform).");
    EGLint major = 0, minor = 0;
    if (initialize(preload->display, &major, &minor) != EGL_TRUE) {
        // A display that was not initialized has nothing to terminate: clearing the handle keeps
        // ~Display from trying.
        preload->display = EGL_NO_DISPLAY;
        return base::fail("EGL could not set up its display without a window system.");
    }
    return GlDriverPreload(std::move(preload));
}

GlDriverPreload::GlDriverPreload(std::unique_ptr<Display> display) : display_(std::move(display)) {}
// The move members and the destructor are defined here because unique_ptr needs the complete
// Display to delete it. A moved-from preload holds no Display, so make_current_context() must not
// be called on it.
GlDriverPreload::GlDriverPreload(GlDriverPreload&&) noexcept = default;
GlDriverPreload& GlDriverPreload::operator=(GlDriverPreload&&) noexcept = default;
GlDriverPreload::~GlDriverPreload() = default;

// What one off-screen context owns. The handles are filled in as the steps succeed, so a half-made
// State with a surface but no context frees the surface alone.
struct GlDriverPreload::OffscreenContext::State {
    const Display& d;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;

    explicit State(const Display& display) : d(display) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (context != EGL_NO_CONTEXT) {
            // EGL puts off destroying a context while it is current, so it is released first. The
            // release acts on the calling thread: destroy the State on the thread that made it.
            d.make_current(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            d.destroy_context(d.display, context);
        }
        if (surface != EGL_NO_SURFACE) d.destroy_surface(d.display, surface);
    }
};

GlDriverPreload::OffscreenContext::OffscreenContext(std::unique_ptr<State> state) : state_(std::move(state)) {}
GlDriverPreload::OffscreenContext::OffscreenContext(OffscreenContext&&) noexcept = default;
GlDriverPreload::OffscreenContext& GlDriverPreload::OffscreenContext::operator=(OffscreenContext&&) noexcept = default;
GlDriverPreload::OffscreenContext::~OffscreenContext() = default;

base::Result<GlDriverPreload::OffscreenContext> GlDriverPreload::make_current_context() const {
    const Display& d = *display_;
    // EGL keeps the bound API per thread and starts with OpenGL ES, so each calling thread has to
    // choose desktop OpenGL before create_context.
    if (d.bind_api(EGL_OPENGL_API) != EGL_TRUE) return base::fail("EGL does not offer desktop OpenGL.");
    const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 0,
                                    EGL_DEPTH_SIZE, 0, EGL_STENCIL_SIZE, 0, EGL_NONE};
    // The sizes asked for are least sizes, and configs with alpha come first:
    // the one without is picked out, as a window's visual has none.
    std::array<EGLConfig, 64> configs{};
    EGLint found = 0;
    // `found` counts the configs written to the array, at most 64, not all that match. A failed
    // call counts as zero, which leaves an empty range and ends in the error below.
    if (d.choose_config(d.display, config_wanted, configs.data(), static_cast<EGLint>(configs.size()), &found) !=
        EGL_TRUE)
        found = 0;
    // A failed query gives -1, which equals neither 8 nor 0, so that config is passed over.
    const auto size_of = [&d](EGLConfig c, EGLint attribute) {
        EGLint value = -1;
        return d.config_attribute(d.display, c, attribute, &value) == EGL_TRUE ? value : -1;
    };
    const auto end = configs.begin() + std::max(found, EGLint{0});
    // Sizes must match exactly: red, green, blue and alpha of 10/10/10/2 meet the least sizes but
    // fail on red, 8/8/8/8 fails on alpha, and 8/8/8/0 is taken.
    const auto it = std::find_if(configs.begin(), end, [&](EGLConfig c) {
        return size_of(c, EGL_RED_SIZE) == 8 && size_of(c, EGL_GREEN_SIZE) == 8 && size_of(c, EGL_BLUE_SIZE) == 8 &&
               size_of(c, EGL_ALPHA_SIZE) == 0;
    });
    if (it == end) return base::fail("The driver has no off-screen buffer of 8-bit red, green and blue without alpha.");
    const EGLConfig config = *it;
    // From here on, an early return destroys `state`, which takes back whatever was made so far.
    auto state = std::make_unique<OffscreenContext::State>(d);
    const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    state->surface = d.create_pbuffer(d.display, config, size);
    if (state->surface == EGL_NO_SURFACE) return base::fail("The driver could not make an off-screen buffer.");
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    state->context = d.create_context(d.display, config, EGL_NO_CONTEXT, version);
    if (state->context == EGL_NO_CONTEXT) return base::fail("The driver could not make an OpenGL 3.3 core context.");
    if (d.make_current(d.display, state->surface, state->surface, state->context) != EGL_TRUE)
        return base::fail("The driver's off-screen context could not be made current.");
    return OffscreenContext(std::move(state));
}

} // namespace tallowin::platform
