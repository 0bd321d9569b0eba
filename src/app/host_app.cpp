#include "app/host_app.hpp"

#include "app/startup.hpp"
#include "app/style.hpp"
#include "app/theme_colors.hpp"
#include "base/log.hpp"

#include <imgui.h>

namespace tallowin::app {

HostApp::HostApp(Frame& creation) : snapshot_(SnapshotWatcher::from_env()) {
    style::install(creation.gui());
}

void HostApp::update(Frame& frame) {
    const ThemeColors colors = current_theme_colors();
    const Vec2f size = frame.content_size();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({size.x, size.y});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::to_imgui(colors.surfaces.bg_bar));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##deck", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    if (snapshot_) snapshot_->step(frame);
}

int run_window(const std::optional<std::string>& theme_flag, const std::optional<std::string>& kestrin_flag) {
    if (kestrin_flag) set_cli_kestrin_folder(*kestrin_flag);
    install_startup_theme(theme_flag);
    const WindowOptions options = startup_window_options();
    auto result = run_native(options, [](Frame& creation) { return std::make_unique<HostApp>(creation); });
    if (!result) {
        base::log::error("tallowin", "window :: {}", result.error().message);
        return 1;
    }
    return 0;
}

} // namespace tallowin::app
