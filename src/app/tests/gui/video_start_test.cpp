// The video system and GL library brought up on a thread ahead of the window.

#include "ui/video_start.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

TEST(VideoStartTest, AnswersForTheDisplaysAndLeavesTheGlLibraryLoaded) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "an earlier test left the video system up";
    const auto video = VideoStart::begin();
    ASSERT_NE(video, nullptr);
    // The test's display starts at the origin; nothing is 50000 pixels to the left of it.
    EXPECT_TRUE(video->on_any_display(48, 0, 400, 40));
    EXPECT_FALSE(video->on_any_display(-50000, -50000, -49900, -49960));
    video->wait();
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_NE(SDL_GL_GetProcAddress("glClear"), nullptr) << SDL_GetError();
    SDL_Quit();
}

} // namespace
} // namespace tallowin::app
