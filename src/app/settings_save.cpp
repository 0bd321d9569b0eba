#include "app/settings_save.hpp"

#include "app/app.hpp"
#include "platform/shell.hpp"
#include "settings/save.hpp"
#include "theme.hpp"

#include "base/files.hpp"
#include "base/toml.hpp"

#include <cmath>
#include <limits>

namespace tallowin::app {
namespace {

class RunningWindow final : public settings::RunningApp {
public:
    explicit RunningWindow(App& app) : app_(app) {}

    const AppConfig& running_config() const override { return app_.prefs.config; }

    void adopt_app_config(AppConfig next) override {
        const float old_font = app_.prefs.config.font_size;
        const bool old_face = app_.prefs.config.face_floats;
        app_.prefs.config = std::move(next);
        const AppConfig& c = app_.prefs.config;
        platform::set_shell_override(c.shell);
        if (!app_.workers.agents.flags->agents_panel.exchange(c.agents_panel) && c.agents_panel)
            app_.workers.agents.refresh();
        app_.workers.metrics.set_visible(c.metrics_panel);
        app_.workers.agents.set_activity_visible(c.activity_panel);
        if (c.face_floats != old_face) app_.set_face_floats(c.face_floats);
        if (std::fabs(c.font_size - old_font) > std::numeric_limits<float>::epsilon()) app_.set_font_size(c.font_size);
        app_.command_bar.shown = c.command_bar;
    }

    bool daemon_running() const override {
        return app_.workers.services.daemon && app_.workers.services.daemon->running();
    }

    // "watch tiles" may have changed: the follower reads it afresh when handed the folders.
    void daemon_saved() override { hand_over_watched_folders(app_, true); }

private:
    App& app_;
};

} // namespace

settings::SettingsDraft settings_draft_for(const App& app) {
    settings::SettingsDraft d;
    d.app = app.prefs.config;
    d.theme = d.saved_theme = std::string(theme::current()->name);
    std::string text;
    if (app.prefs.config_dir)
        text =
            base::read_file(*app.prefs.config_dir / "config.toml", base::toml::kMaxFileBytes).value_or(std::string());
    d.ai = d.saved_ai = ai::AiSettings::from_text(text);
    d.provider = d.saved_provider = d.ai.provider;
    d.daemon = daemon::DaemonConfig::load_from(app.prefs.config_dir);
    d.machines_auto_update = machines::update_status().refresh();
    return d;
}

void save_settings(App& app, settings::SettingsDraft& draft) {
    RunningWindow running(app);
    settings::apply(draft, running, {.config_dir = app.prefs.config_dir, .machines = &machines::update_status()});
}

} // namespace tallowin::app
