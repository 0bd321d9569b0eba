#pragma once
// A hidden window with an OpenGL 3.3 core context current on it, through SDL's
// off-screen driver (Mesa's software renderer, no display needed).

#include <SDL.h>
#include <gtest/gtest.h>

namespace tallowin::app {

class OffscreenGl {
public:
    OffscreenGl() = default;
    OffscreenGl(const OffscreenGl&) = delete;
    OffscreenGl& operator=(const OffscreenGl&) = delete;
    ~OffscreenGl() { close(); }

    [[nodiscard]] ::testing::AssertionResult open(const char* title, int width, int height) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return ::testing::AssertionFailure() << SDL_GetError();
        video_ = true;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        window_ = SDL_CreateWindow(title, 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) return ::testing::AssertionFailure() << SDL_GetError();
        gl_ = SDL_GL_CreateContext(window_);
        if (!gl_) return ::testing::AssertionFailure() << SDL_GetError();
        return ::testing::AssertionSuccess();
    }

    // Lets go of the context, the window and the video system, in that order.
    void close() {
        if (gl_) SDL_GL_DeleteContext(gl_);
        if (window_) SDL_DestroyWindow(window_);
        gl_ = nullptr;
        window_ = nullptr;
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video_ = false;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "");
    }

private:
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    bool video_ = false;
};

} // namespace tallowin::app
