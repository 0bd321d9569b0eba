// The settings window in the frame: shown while open, then what its buttons
// asked for: reset, save, cancel.

#include "app/app.hpp"
#include "app/log_targets.hpp"
#include "app/settings_daemon.hpp"
#include "app/settings_fleet.hpp"
#include "app/settings_save.hpp"
#include "app/views_frame.hpp"
#include "config.hpp"
#include "paths.hpp"
#include "platform/helpers.hpp"
#include "theme.hpp"
#include "ui/style.hpp"
#include "views/palette/palette.hpp"
#include "views/settings/settings_window.hpp"

#include "base/log.hpp"


namespace tallowin::app {
namespace {


// Written and handed to the fleet worker at once; the window's save is not needed.
void fleet_choices_changed(const Preferences& prefs, AgentsControl& agents, const settingsview::FleetChoices& fleet) {
    // The file keeps a word where the program keeps a flag: brief true is written as "brief",
    // false as "full".
    toml::table table{{"share", fleet.share}, {"show", fleet.show}, {"detail", fleet.brief ? "brief" : "full"}};
    auto file = config::file_for_write(prefs.config_dir);
    // A failure to get the file is passed on as the same result type as a failed write, so the one
    // warning below covers both.
    auto written = file ? config::write_section_at(*file, "fleet", std::move(table))
                        : base::Result<std::filesystem::path>(std::unexpected(file.error()));
    if (!written)
        base::log::warn("tallowin::agents::fleet", "fleet :: could not save [fleet]: {}", written.error().message);
    // Reached after a failed write too: the choice then holds for the running program although the
    // file lacks it.
    agents.flags->fleet_share = fleet.share;
    agents.fleet_choices({.share = fleet.share, .show = fleet.show, .brief = fleet.brief});
}

// Emptying the draft drops unsaved edits and the gateway probe with them, which is why
// settings_step looks at the gateway again on the next opening.
void close_settings(ViewStates& views, Preferences& prefs) {
    views.settings_window.open = false;
    prefs.draft = {};
}

} // namespace

void App::settings_step(Frame& frame) {
    // A save carries on after the window closed; its effects still land.
    if (finish_settings_save()) frame.request_repaint_after(std::chrono::milliseconds(15));
    // Behind another front window nothing is drawn and Escape is left alone, so the key closes
    // only the window in front.
    if (!views.settings_window.open || !views.in_front(FrontWindow::Settings)) return;
    if (palette::read_list_keys(frame.input()).escape) {
        close_settings(views, prefs);
        // The Escape closed the window; the tile that gets the keyboard back must not see it.
        take_enter_and_escape(frame.input());
        return;
    }
    // Runs on the first frame after the draft was emptied; later frames find the probe in place
    // and do not start another.
    if (!prefs.draft.gateway_probe) start_gateway_check(prefs, workers);
    settingsview::Hooks hooks;
    hooks.config_dir = prefs.config_dir;
    hooks.theme_names = [] { return theme::list(); };
    hooks.current_theme = [] { return std::string(theme::current()->name); };
    // Kept as a local besides the hook, because the reset below applies a theme through the same
    // call.
    const auto apply_theme = [reinstall = style::reinstaller()](const std::string& name) {
        return theme::apply(name, reinstall);
    };
    hooks.apply_theme = apply_theme;
    hooks.open_path = [this](const std::string& path) {
        if (workers.services.open_path) workers.services.open_path(path);
    };
    hooks.machine_status = [] {
        auto [images, machines_dir] = paths::machine_store_dirs();
        machines::updates_state().refresh({std::move(images), std::move(machines_dir)});
        return machines::updates_state().snapshot();
    };
    hooks.tilde_path = [](const std::string& path) { return platform::tilde_path(path); };
    settingsview::FleetChoices fleet{prefs.fleet.share, prefs.fleet.show, prefs.fleet.brief};
    // The window edits this local through the pointer, so it must outlive the settings_window
    // call; the result goes back to the preferences after it.
    hooks.fleet = &fleet;
    hooks.fleet_status = [this] {
        return fleet_status_of(views.agents_copy.inputs.fleet, workers.services.hub && workers.services.hub->signed_in());
    };
    // The argument is ignored: `fleet` is the object the window was given to edit. prefs.fleet
    // still holds the old choices at this point, so it could not be used instead.
    hooks.fleet_changed = [this, &fleet](const settingsview::FleetChoices&) {
        fleet_choices_changed(prefs, workers.agents, fleet);
    };
    hooks.daemon_status = [this] { return daemon_page_status(workers, prefs); };
    hooks.hub = settingsview::hub_account_hooks(workers.hub_client);
    settingsview::Requests requests;
    const Vec2f display = frame.display_size();
    settingsview::settings_window(prefs.draft, hooks, requests, display.x, display.y);
    prefs.fleet.share = fleet.share;
    prefs.fleet.show = fleet.show;
    prefs.fleet.brief = fleet.brief;

    if (requests.reset) {
        // Read before reset_page gets the draft, so the test is about the page the button was
        // pressed on.
        const bool general = prefs.draft.page == settings::SettingsPage::General;
        prefs.draft.notice = settings::reset_page(prefs.draft);
        if (general) {
            // The reset works on the draft alone; the theme on screen is put back here. A failure
            // is only logged, and the reset's notice stays.
            if (auto applied = apply_theme(prefs.draft.saved_theme); !applied) {
                base::log::warn(kSettingsLog, "settings :: theme reset to {} failed: {}", prefs.draft.saved_theme,
                                applied.error().message);
            }
        }
    }
    carry_out_daemon_action(requests.daemon_action);
    // A theme that would not apply says so over whatever the reset said.
    if (requests.theme_error) prefs.draft.notice = "⨯ theme: " + *requests.theme_error;
    // Comes after the reset, so both asked in one frame save the values as reset. The repaint
    // starts the polling that finish_settings_save keeps up at the top of later frames.
    if (requests.save && start_settings_save(prefs, workers))
        frame.request_repaint_after(std::chrono::milliseconds(15));
    // Closing after a save was started does not disturb it, since the worker has its own copy of
    // the draft.
    if (requests.cancel) close_settings(views, prefs);
    // Looks for the brain check's answer about every 150 ms while one is awaited; a window closed
    // just above asks for no more frames.
    if (views.settings_window.open && prefs.draft.check.receiver && !prefs.draft.check.result)
        frame.request_repaint_after(std::chrono::milliseconds(150));
}

} // namespace tallowin::app
