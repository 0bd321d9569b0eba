// The settings window in the frame: shown while open, then what its buttons
// asked for: reset, save, cancel.

#include "app/app.hpp"
#include "app/settings_save.hpp"
#include "app/views_frame.hpp"
#include "platform/helpers.hpp"
#include "theme.hpp"
#include "ui/style.hpp"
#include "views/palette/palette.hpp"
#include "views/settings/settings_window.hpp"

#include "base/log.hpp"

#include <imgui.h>

namespace tallowin::app {
namespace {

constexpr const char* kSettingsLog = "tallowin::app::settings";

void close_settings(App& app) {
    app.settings_window.open = false;
    app.settings = {};
}

} // namespace

void settings_step(App& app, Frame& frame) {
    if (!app.settings_window.open) return;
    if (palette::read_list_keys(frame.input()).escape) {
        close_settings(app);
        return;
    }
    if (!app.settings.gateway_probe) {
        app.settings.gateway_probe = settings::start_gateway_probe(
            [] { return ai::nexary::probe_blocking(); },
            [repainter = app.repainter] {
                if (repainter) repainter->request();
            });
    }
    settingsview::Hooks hooks;
    hooks.config_dir = app.config_dir;
    hooks.theme_names = [] { return theme::list(); };
    hooks.current_theme = [] { return std::string(theme::current()->name); };
    ImGuiContext* gui = ImGui::GetCurrentContext();
    const auto apply_theme = [gui](const std::string& name) {
        return theme::apply(name, [gui] { style::install(gui); });
    };
    hooks.apply_theme = apply_theme;
    hooks.open_path = [&app](const std::string& path) {
        if (app.services.open_path) app.services.open_path(path);
    };
    hooks.machine_status = [] {
        (void)machines::update_status().refresh();
        return machines::update_status().snapshot();
    };
    hooks.tilde_path = [](const std::string& path) { return platform::tilde_path(path); };
    settingsview::Requests requests;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    settingsview::settings_window(app.settings, hooks, requests, display.x, display.y);

    if (requests.reset) {
        const bool general = app.settings.page == settings::SettingsPage::General;
        app.settings.notice = settings::reset_page(app.settings);
        if (general) {
            if (auto applied = apply_theme(app.settings.saved_theme); !applied) {
                base::log::warn(kSettingsLog, "settings :: theme reset to {} failed: {}", app.settings.saved_theme,
                                applied.error().message);
                app.settings.notice = "⨯ theme: " + applied.error().message;
            }
        }
    }
    if (requests.save) save_settings(app, app.settings);
    if (requests.cancel) close_settings(app);
}

} // namespace tallowin::app
