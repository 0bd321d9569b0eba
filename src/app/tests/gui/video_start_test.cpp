// The video system and GL library brought up on a thread ahead of the window.

#include "ui/video_start.hpp"
#include "ui/interface_warmup.hpp"
#include "testing/temp_dir.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

namespace tallowin::app {
namespace {

using namespace std::chrono_literals;

TEST(VideoStartTest, AnswersForTheDisplaysAndLeavesTheGlLibraryLoaded) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "an earlier test left the video system up";
    const auto video = VideoStart::begin(std::nullopt);
    ASSERT_NE(video, nullptr);
    // The test's display starts at the origin; nothing is 50000 pixels to the left of it.
    EXPECT_TRUE(video->on_any_display(48, 0, 400, 40));
    EXPECT_FALSE(video->on_any_display(-50000, -50000, -49900, -49960));
    video->wait();
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_NE(SDL_GL_GetProcAddress("glClear"), nullptr) << SDL_GetError();
    SDL_Quit();
}

// A driver that could not be loaded ahead leaves SDL to load it as before.
TEST(VideoStartTest, AFailedPreloadStillLoadsTheGlLibrary) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "an earlier test left the video system up";
    std::atomic<int> preloads = 0;
    auto video = VideoStart::begin([&preloads]() -> std::shared_ptr<void> {
        ++preloads;
        return nullptr;
    });
    video->wait();
    EXPECT_NE(SDL_GL_GetProcAddress("glClear"), nullptr) << SDL_GetError();
    video.reset();
    EXPECT_EQ(preloads, 1);
    SDL_Quit();
}

// What keeps the preloaded driver is let go only once SDL's own GL library is
// loaded: earlier, the driver would be unloaded and loaded again.
TEST(VideoStartTest, ThePreloadedDriverIsHeldUntilSdlHasItsOwn) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "an earlier test left the video system up";
    std::atomic<bool> sdl_loaded_when_let_go = false;
    struct Hold {
        std::atomic<bool>& sdl_loaded;
        ~Hold() { sdl_loaded = SDL_GL_GetProcAddress("glClear") != nullptr; }
    };
    std::weak_ptr<void> held;
    auto video = VideoStart::begin([&]() -> std::shared_ptr<void> {
        auto hold = std::make_shared<Hold>(sdl_loaded_when_let_go);
        held = hold;
        return hold;
    });
    video->wait();
    video.reset();
    EXPECT_TRUE(held.expired());
    EXPECT_TRUE(sdl_loaded_when_let_go);
    SDL_Quit();
}

// The window waits for SDL, not for the preload.
TEST(VideoStartTest, TheWindowDoesNotWaitForThePreload) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "an earlier test left the video system up";
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto video = VideoStart::begin([released]() -> std::shared_ptr<void> {
        released.wait();
        return nullptr;
    });
    auto waited = std::async(std::launch::async, [&video] { video->wait(); });
    const bool done = waited.wait_for(30s) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(done) << "the window waited for the preload";
    video.reset();
    SDL_Quit();
}

// The first frame waits for the interface drawn ahead to be in the driver's
// cache, which its hold's end writes out; with nothing drawn ahead, for nothing.
TEST(VideoStartTest, TheFirstFrameWaitsForTheInterfaceDrawnAheadOnly) {
    for (const bool drew_ahead : {false, true}) {
        SCOPED_TRACE(drew_ahead ? "drawn ahead" : "nothing drawn ahead");
        ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "an earlier test left the video system up";
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        struct Hold {
            Hold(std::shared_future<void> r, std::atomic<bool>& l) : released(std::move(r)), let_go(l) {}
            Hold(const Hold&) = delete;
            Hold& operator=(const Hold&) = delete;
            std::shared_future<void> released;
            std::atomic<bool>& let_go;
            ~Hold() {
                released.wait();
                let_go = true;
            }
        };
        std::atomic<bool> let_go = false;
        auto video = VideoStart::begin([&, released]() -> VideoStart::Preloaded {
            return {std::make_shared<Hold>(released, let_go), drew_ahead};
        });
        video->wait();
        auto waited = std::async(std::launch::async, [&video] { video->wait_for_draw_ahead(); });
        if (drew_ahead) {
            EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout) << "the frame did not wait";
            release.set_value();
            ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
            EXPECT_TRUE(let_go);
        } else {
            const bool done = waited.wait_for(30s) == std::future_status::ready;
            release.set_value();
            ASSERT_TRUE(done) << "the frame waited with nothing drawn ahead";
        }
        video.reset();
        SDL_Quit();
    }
}

// A first start builds the window's programs ahead in the preload's context and
// keeps them; a start after one that kept them builds none and tells so.
TEST(VideoStartTest, OnlyAFirstStartKeepsTheWindowsProgramsAhead) {
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first start" : "a start after one that kept its programs");
        ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "an earlier test left the video system up";
        testing_support::TempDir dir{"video-start-programs"};
        if (!first) dir.write("gl/program-00000000000000aa.bin", "kept by an earlier start");
        {
            const auto video = VideoStart::begin(dir.path());
            EXPECT_EQ(video->programs_kept_ahead(), first);
            video->wait();
            video->wait_for_draw_ahead();
        }
        int kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "gl")) kept += entry.is_regular_file();
        EXPECT_EQ(kept, first ? 4 : 1);
        EXPECT_TRUE(interface_warmup::earlier_start_kept(dir.path()));
        SDL_Quit();
    }
}

} // namespace
} // namespace tallowin::app
