#pragma once
// A Dear ImGui context for timing views without a window: the app's style,
// a 1200 × 800 point display at 60 frames a second, and a warm-up that bakes
// the fonts the first frame asked for.

#include "ui/fonts.hpp"
#include "ui/style.hpp"

#include <imgui.h>

#include <functional>

namespace bench_support {

class ViewContext {
public:
    ViewContext() : ctx_(ImGui::CreateContext()) {
        tallowin::app::style::install(ctx_);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1200, 800};
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;
    }
    ~ViewContext() { ImGui::DestroyContext(ctx_); }
    ViewContext(const ViewContext&) = delete;
    ViewContext& operator=(const ViewContext&) = delete;

    // Runs `frame` twice around the font bake, so that timed frames find the atlas built.
    static void warm(const std::function<void()>& frame) {
        frame();
        tallowin::app::fonts::rebuild_if_needed();
        ImGui::GetIO().Fonts->Build();
        frame();
    }

private:
    ImGuiContext* ctx_;
};

} // namespace bench_support
