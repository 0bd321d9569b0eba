#pragma once
// A Dear ImGui context without a window for benchmarks that time one view's
// frame: the application's style, no imgui.ini, and the font atlas baked once
// the first frame has asked for its sizes.

#include "ui/fonts.hpp"
#include "ui/style.hpp"

#include <imgui.h>

#include <functional>

namespace bench_support {

class HeadlessGui {
public:
    HeadlessGui(float width, float height) : m_ctx(ImGui::CreateContext()) {
        tallowin::app::style::install(m_ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {width, height};
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;
    }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;
    ~HeadlessGui() { ImGui::DestroyContext(m_ctx); }

    // One frame to learn the font sizes, the atlas built, one frame more.
    static void warm(const std::function<void()>& frame) {
        frame();
        tallowin::app::fonts::rebuild_if_needed();
        ImGui::GetIO().Fonts->Build();
        frame();
    }

    // The yardstick the view benches time their frames against.
    static void demo_window_frame() {
        ImGui::NewFrame();
        ImGui::ShowDemoWindow();
        ImGui::Render();
    }

private:
    ImGuiContext* m_ctx;
};

} // namespace bench_support
