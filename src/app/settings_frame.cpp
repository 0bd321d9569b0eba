// The settings window in the frame: shown while open, then what its buttons
// asked for: reset, save, cancel.

#include "app/app.hpp"
#include "app/settings_daemon.hpp"
#include "app/settings_save.hpp"
#include "app/views_frame.hpp"
#include "config.hpp"
#include "platform/helpers.hpp"
#include "theme.hpp"
#include "ui/style.hpp"
#include "views/palette/palette.hpp"
#include "views/settings/settings_window.hpp"

#include "base/log.hpp"


namespace tallowin::app {
namespace {

constexpr const char* kSettingsLog = "tallowin::app::settings";

// Written and handed to the fleet worker at once; the window's save is not needed.
void fleet_choices_changed(App& app, const settingsview::FleetChoices& fleet) {
    toml::table table{{"share", fleet.share}, {"show", fleet.show}, {"detail", fleet.brief ? "brief" : "full"}};
    auto file = config::file_for_write(app.prefs.config_dir);
    auto written = file ? config::write_section_at(*file, "fleet", std::move(table))
                        : base::Result<std::filesystem::path>(std::unexpected(file.error()));
    if (!written)
        base::log::warn("tallowin::agents::fleet", "fleet :: could not save [fleet]: {}", written.error().message);
    const bool was_sharing = app.workers.agents.flags->fleet_share.exchange(fleet.share);
    if (fleet.share && !was_sharing) (void)app.workers.agents.fleet->try_send(FleetCommand::Refresh);
}

void close_settings(App& app) {
    app.views.settings_window.open = false;
    app.prefs.draft = {};
}

} // namespace

void settings_step(App& app, Frame& frame) {
    // A save carries on after the window closed; its effects still land.
    if (finish_settings_save(app)) frame.request_repaint_after(std::chrono::milliseconds(15));
    if (!app.views.settings_window.open) return;
    if (palette::read_list_keys(frame.input()).escape) {
        close_settings(app);
        // The Escape closed the window; the tile that gets the keyboard back must not see it.
        take_enter_and_escape(frame.input());
        return;
    }
    if (!app.prefs.draft.gateway_probe) start_gateway_check(app);
    settingsview::Hooks hooks;
    hooks.config_dir = app.prefs.config_dir;
    hooks.theme_names = [] { return theme::list(); };
    hooks.current_theme = [] { return std::string(theme::current()->name); };
    const auto apply_theme = [reinstall = style::reinstaller()](const std::string& name) {
        return theme::apply(name, reinstall);
    };
    hooks.apply_theme = apply_theme;
    hooks.open_path = [&app](const std::string& path) {
        if (app.workers.services.open_path) app.workers.services.open_path(path);
    };
    hooks.machine_status = [] {
        (void)machines::update_status().refresh();
        return machines::update_status().snapshot();
    };
    hooks.tilde_path = [](const std::string& path) { return platform::tilde_path(path); };
    // The fleet worker's own state comes with it; until then the links are
    // signed out or in, as the hub is.
    settingsview::FleetChoices fleet{app.prefs.fleet.share, app.prefs.fleet.show, app.prefs.fleet.brief};
    hooks.fleet = &fleet;
    hooks.fleet_status = [&app] {
        settingsview::FleetStatus status;
        const bool signed_in = app.workers.services.hub && app.workers.services.hub->signed_in();
        status.sharing = status.watching =
            signed_in ? settingsview::FleetStatus::Link::Other : settingsview::FleetStatus::Link::SignedOut;
        return status;
    };
    hooks.fleet_changed = [&app, &fleet](const settingsview::FleetChoices&) { fleet_choices_changed(app, fleet); };
    hooks.daemon_status = [&app] { return daemon_page_status(app); };
    hooks.hub = settingsview::hub_account_hooks(app.workers.hub_client);
    settingsview::Requests requests;
    const Vec2f display = frame.display_size();
    settingsview::settings_window(app.prefs.draft, hooks, requests, display.x, display.y);
    app.prefs.fleet.share = fleet.share;
    app.prefs.fleet.show = fleet.show;
    app.prefs.fleet.brief = fleet.brief;

    if (requests.reset) {
        const bool general = app.prefs.draft.page == settings::SettingsPage::General;
        app.prefs.draft.notice = settings::reset_page(app.prefs.draft);
        if (general) {
            if (auto applied = apply_theme(app.prefs.draft.saved_theme); !applied) {
                base::log::warn(kSettingsLog, "settings :: theme reset to {} failed: {}", app.prefs.draft.saved_theme,
                                applied.error().message);
            }
        }
    }
    carry_out_daemon_action(app, requests.daemon_action);
    // A theme that would not apply says so over whatever the reset said.
    if (requests.theme_error) app.prefs.draft.notice = "⨯ theme: " + *requests.theme_error;
    if (requests.save && start_settings_save(app)) frame.request_repaint_after(std::chrono::milliseconds(15));
    if (requests.cancel) close_settings(app);
    if (app.views.settings_window.open && app.prefs.draft.check.receiver && !app.prefs.draft.check.result)
        frame.request_repaint_after(std::chrono::milliseconds(150));
}

} // namespace tallowin::app
