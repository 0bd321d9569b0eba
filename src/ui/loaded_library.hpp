#pragma once
// A shared library opened at run time for a few entry points the window
// needs only in some set-ups (EGL, Xlib); closed with its last user.

#include <SDL.h>

namespace tallowin::app {

class LoadedLibrary {
public:
    explicit LoadedLibrary(const char* name) : handle_(SDL_LoadObject(name)) {}
    ~LoadedLibrary() {
        if (handle_) SDL_UnloadObject(handle_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    [[nodiscard]] bool loaded() const { return handle_ != nullptr; }
    template <class F>
    [[nodiscard]] F get(const char* name) const {
        return handle_ ? reinterpret_cast<F>(SDL_LoadFunction(handle_, name)) : nullptr;
    }

private:
    void* handle_;
};

} // namespace tallowin::app
