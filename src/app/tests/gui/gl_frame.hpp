#pragma once
// A test fixture that draws frames with real OpenGL (Mesa's software renderer
// in an off-screen SDL window, no display needed) and reads them back.

#include "offscreen_gl.hpp"
#include "ui/style.hpp"

#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace tallowin::app {

constexpr int kWidth = 320, kHeight = 160;

class GlFrame : public ::testing::Test {
protected:
    OffscreenGl gl;
    ImGuiContext* ctx = nullptr;
    bool backend = false;

    void SetUp() override {
        ASSERT_TRUE(gl.open("cells", kWidth, kHeight));
        ctx = ImGui::CreateContext();
        style::install(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {kWidth, kHeight};
        io.DeltaTime = 1.0f / 60;
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
        backend = true;
    }
    void TearDown() override {
        if (backend) ImGui_ImplOpenGL3_Shutdown();
        if (ctx) ImGui::DestroyContext(ctx);
        gl.close();
    }

    // Renders one frame of whatever `paint` adds and reads the picture back;
    // `rendering` sees the frame's draw data just before it is rendered.
    // Without `clear` the frame draws over the last one's picture.
    std::vector<std::uint8_t> frame(const std::function<void(ImDrawList*)>& paint,
                                    const std::function<void(ImDrawData&)>& rendering = {}, bool clear = true) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({kWidth, kHeight});
        ImGui::Begin("grid", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->PushClipRect({0, 0}, {kWidth, kHeight}, false);
        paint(dl);
        dl->PopClipRect();
        ImGui::End();
        ImGui::Render();
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        if (clear) glClear(GL_COLOR_BUFFER_BIT);
        if (rendering) rendering(*ImGui::GetDrawData());
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
};

// Pixels whose colour differs between two pictures.
inline int differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); i += 4)
        n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    return n;
}

// Pixels that are not black.
inline int lit(const std::vector<std::uint8_t>& a) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) n += a[i] || a[i + 1] || a[i + 2];
    return n;
}

} // namespace tallowin::app
