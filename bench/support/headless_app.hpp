#pragma once
// What a benchmark gives the application when it runs it without a window:
// its own configuration folder, no command bar shell, plain /bin/sh shells.

#include "app/app.hpp"
#include "platform/shell.hpp"
#include "tab/tab.hpp"
#include "ui/fonts.hpp"
#include "ui/window_host.hpp"

#include <imgui.h>

#include <filesystem>

namespace tallowin::bench {

[[nodiscard]] inline app::AppDeps headless_app_deps(const std::filesystem::path& config_dir) {
    std::filesystem::create_directories(config_dir);
    app::AppDeps deps;
    deps.config_dir = config_dir;
    deps.command_bar_shell = false;
    deps.spawn_shell = [](app::TabId id, const std::optional<std::string>& folder, float size) {
        return tab::Tab::new_shell(id, {[] {}, [](std::chrono::milliseconds) {}}, size, folder, std::nullopt,
                               platform::ShellCommand{"/bin/sh", {}, false});
    };
    return deps;
}

// One frame without a window: the font atlas baked when it changed, then
// `body` between NewFrame and Render.
template <class Body>
void headless_frame(app::WindowHost& host, Body&& body) {
    if (app::fonts::rebuild_if_needed() || !ImGui::GetIO().Fonts->IsBuilt()) {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ImGui::NewFrame();
    app::Frame f(host);
    body(f);
    ImGui::Render();
    host.input.clear_events();
}

} // namespace tallowin::bench
