// The settings window's save: a working copy, the save on a worker, its outcome.

#include "app/settings_save.hpp"

#include "app/app.hpp"
#include "hub/client.hpp"
#include "platform/shell.hpp"
#include "settings/credential_keys.hpp"
#include "settings/save.hpp"
#include "paths.hpp"
#include "theme.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "base/toml.hpp"

#include <cmath>
#include <future>
#include <limits>
#include <system_error>

namespace tallowin::app {
namespace {

// The folders the machine-runtime record is read for.
machines::FolderPair settings_machine_folders() {
    auto [images, machines_dir] = paths::machine_store_dirs();
    return {std::move(images), std::move(machines_dir)};
}

bool daemon_runs(const Workers& workers) { return workers.services.daemon && workers.services.daemon->running(); }

class RunningWindow final : public settings::RunningApp {
public:
    explicit RunningWindow(App& app) : app_(app) {}

    const AppConfig& running_config() const override { return app_.prefs.config; }

    void adopt_app_config(AppConfig next, const toml::table& written) override {
        // First, so that the saves the changes below make do not write these again.
        app_.prefs.record_written(written);
        const float old_font = app_.prefs.config.font_size;
        const bool old_face = app_.prefs.config.face_floats;
        app_.prefs.config = std::move(next);
        const AppConfig& c = app_.prefs.config;
        platform::set_shell_override(c.shell);
        if (!app_.workers.agents.flags->agents_panel.exchange(c.agents_panel) && c.agents_panel)
            app_.workers.agents.refresh();
        app_.workers.metrics.set_active(c.metrics_panel);
        app_.workers.agents.set_activity_visible(c.activity_panel);
        if (c.face_floats != old_face) app_.set_face_floats(c.face_floats);
        if (std::fabs(c.font_size - old_font) > std::numeric_limits<float>::epsilon()) app_.set_font_size(c.font_size);
        app_.command_bar.shown = c.command_bar;
    }

    bool daemon_running() const override { return daemon_runs(app_.workers); }

    // "watch tiles" may have changed: the follower reads it afresh when handed the folders.
    void daemon_saved() override {
        if (app_.workers.services.daemon) app_.workers.services.daemon->adopt_saved_settings();
        hand_over_watched_folders(app_.workers, app_.tab_deck, true);
    }

private:
    App& app_;
};

} // namespace

settings::SettingsDraft settings_draft_for(const Preferences& prefs) {
    settings::SettingsDraft d;
    d.app = d.saved_app = prefs.config;
    d.theme = d.saved_theme = std::string(theme::current()->name);
    std::string text;
    if (prefs.config_dir)
        text =
            base::read_file(*prefs.config_dir / "config.toml", base::toml::kMaxFileBytes).value_or(std::string());
    d.ai = d.saved_ai = ai::AiSettings::from_text(text);
    d.provider = d.saved_provider = d.ai.provider;
    d.daemon = d.saved_daemon = daemon::DaemonConfig::load_from(prefs.config_dir);
    d.machines_auto_update = machines::updates_state().auto_update_for(settings_machine_folders());
    // The hub in force, so "sign in" goes where the settings point; the
    // default stays a hint.
    if (const auto hub = hub::client())
        if (std::string url = hub->config_snapshot().url; url != hub::default_hub_url()) d.hub_address = std::move(url);
    return d;
}

// What the save on its worker asked of the running program, carried out on
// the window thread when it is done.
struct SaveOutcome {
    settings::SettingsDraft draft;
    std::optional<AppConfig> adopted;
    toml::table written; // the [app] entries the file took
    bool daemon_saved = false;
};

namespace {

class WorkerSide final : public settings::RunningApp {
  public:
    WorkerSide(AppConfig running, bool daemon_on, SaveOutcome& outcome)
        : running_(std::move(running)), daemon_on_(daemon_on), outcome_(outcome) {}
    const AppConfig& running_config() const override { return running_; }
    void adopt_app_config(AppConfig next, const toml::table& written) override {
        outcome_.adopted = std::move(next);
        outcome_.written = written;
    }
    bool daemon_running() const override { return daemon_on_; }
    void daemon_saved() override { outcome_.daemon_saved = true; }

  private:
    AppConfig running_;
    bool daemon_on_;
    SaveOutcome& outcome_;
};

// What the save changed in its copy of the working copy: the records of what
// the file holds now, and the outcome line.
void take_saved_parts(settings::SettingsDraft& into, settings::SettingsDraft& saved) {
    into.saved_theme = std::move(saved.saved_theme);
    into.saved_app = std::move(saved.saved_app);
    into.saved_daemon = std::move(saved.saved_daemon);
    if (base::trim(into.app.accent_color).empty()) into.app.accent_color = saved.app.accent_color;
    into.ai.provider = std::move(saved.ai.provider);
    into.saved_provider = std::move(saved.saved_provider);
    into.saved_ai = std::move(saved.saved_ai);
    settings::take_unedited_daemon_fields(into.daemon, saved.daemon);
    into.notice = std::move(saved.notice);
}

} // namespace

struct PendingSettingsSave {
    std::future<SaveOutcome> done;
};

bool start_settings_save(Preferences& prefs, const Workers& workers) {
    if (prefs.pending_save) return false;
    auto pending = std::make_shared<PendingSettingsSave>();
    const bool daemon_on = daemon_runs(workers);
    try {
        pending->done =
            std::async(std::launch::async, [draft = prefs.draft, running = prefs.config, daemon_on,
                                            dir = prefs.config_dir, repainter = workers.repainter]() mutable {
                base::set_current_thread_name("settings-save");
                SaveOutcome outcome{std::move(draft)};
                WorkerSide side(std::move(running), daemon_on, outcome);
                // The keychain and the file are the slow parts; neither is the window's to wait for.
                settings::CredentialKeys keys;
                settings::apply(outcome.draft, side,
                                {.config_dir = dir, .machines = &machines::updates_state(), .machine_dirs = settings_machine_folders(), .keys = &keys});
                if (repainter) repainter->request();
                return outcome;
            });
    } catch (const std::system_error& e) {
        prefs.draft.notice = std::string("⨯ not saved: could not start the save (") + e.what() + ")";
        return false;
    }
    prefs.pending_save = std::move(pending);
    return true;
}

bool App::finish_settings_save(std::chrono::milliseconds wait) {
    if (!prefs.pending_save) return false;
    auto& done = prefs.pending_save->done;
    if (done.wait_for(wait) != std::future_status::ready) return true;
    SaveOutcome outcome = done.get();
    prefs.pending_save.reset();
    RunningWindow running(*this);
    if (outcome.adopted) running.adopt_app_config(std::move(*outcome.adopted), outcome.written);
    if (outcome.daemon_saved) running.daemon_saved();
    if (views.settings_window.open) take_saved_parts(prefs.draft, outcome.draft);
    return false;
}

} // namespace tallowin::app
