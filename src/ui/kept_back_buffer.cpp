/*
 * Matches the GL renderer's name first, then looks the EGL calls up at run time and sets the swap
 * behaviour on the surface current for drawing. It needs the window's context current on the
 * calling thread.
 */
#include "ui/kept_back_buffer.hpp"

#include "ui/loaded_library.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <EGL/egl.h>

#include <string_view>

namespace tallowin::app {
namespace {

bool software_renderer() {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!renderer) return false;
    const std::string_view name(renderer);
    // Looked for anywhere in the name, since Mesa adds details after the driver's own.
    for (const std::string_view software : {"llvmpipe", "softpipe", "swrast"})
        if (name.find(software) != std::string_view::npos) return true;
    return false;
}

} // namespace

bool keep_back_buffer() {
    if (!software_renderer()) return false;
    // Through GLX (where EGL could not be loaded) swaps keep nothing.
    const LoadedLibrary egl("libEGL.so.1");
    const auto current_context = egl.get<EGLContext (*)()>("eglGetCurrentContext");
    const auto current_display = egl.get<EGLDisplay (*)()>("eglGetCurrentDisplay");
    const auto current_surface = egl.get<EGLSurface (*)(EGLint)>("eglGetCurrentSurface");
    const auto query_surface = egl.get<EGLBoolean (*)(EGLDisplay, EGLSurface, EGLint, EGLint*)>("eglQuerySurface");
    const auto set_attribute = egl.get<EGLBoolean (*)(EGLDisplay, EGLSurface, EGLint, EGLint)>("eglSurfaceAttrib");
    if (!current_context || !current_display || !current_surface || !query_surface || !set_attribute) return false;
    // The library can load while the context was made through GLX; EGL then has no current
    // context.
    if (current_context() == EGL_NO_CONTEXT) return false;
    const EGLDisplay display = current_display();
    const EGLSurface surface = current_surface(EGL_DRAW);
    if (display == EGL_NO_DISPLAY || surface == EGL_NO_SURFACE) return false;
    if (set_attribute(display, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED) != EGL_TRUE) return false;
    // The setting is read back, and only a reported EGL_BUFFER_PRESERVED counts; the starting 0 is
    // a different value.
    EGLint behaviour = 0;
    return query_surface(display, surface, EGL_SWAP_BEHAVIOR, &behaviour) == EGL_TRUE &&
           behaviour == EGL_BUFFER_PRESERVED;
}

} // namespace tallowin::app
