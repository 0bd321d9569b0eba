#include "app/onboarding.hpp"
#include "app/log_targets.hpp"

#include "app/app.hpp"
#include "app/views_frame.hpp"
#include "daemon/config.hpp"
#include "daemon/daemon.hpp"
#include "views/palette/palette.hpp"
#include "views/settings/onboarding_window.hpp"

#include "base/log.hpp"


namespace tallowin::app {
namespace {


void record_back_online(App& app) {
    if (!app.workers.services.daemon) return;
    app.workers.services.daemon->after_start([](const std::shared_ptr<daemon::Daemon>& d) {
        if (d) d->record_chat(daemon::new_line(daemon::Speaker::System, "✦ back online."));
    });
}

} // namespace

void open_onboarding(App& app) {
    std::filesystem::path card, folder;
    if (app.workers.services.daemon) {
        card = app.workers.services.daemon->identity_file();
        folder = app.workers.services.daemon->folder();
    } else {
        const auto config = daemon::DaemonConfig::load_from(app.prefs.config_dir);
        card = config.daemon_md_path;
        folder = config.data_dir;
    }
    onboarding::open(app.views.onboarding, card, folder);
}


void carry_out_onboarding(App& app, const onboarding::OnboardingChoice& choice) {
    app.views.onboarding.open = false;
    app.prefs.config.onboarded = true;
    if (auto saved = app.prefs.save_config(); !saved)
        base::log::warn(kAppLog, "onboarding :: failed to persist onboarded flag: {}", saved.error().message);
    using onboarding::ChoiceKind;
    switch (choice.kind) {
    case ChoiceKind::PlainTerminal:
        app.turn_daemon_off();
        base::log::info(kAppLog, "onboarding :: chose a plain terminal");
        break;
    case ChoiceKind::Reconnect:
        if (app.set_assistant_enabled(true)) record_back_online(app);
        break;
    case ChoiceKind::PickFace:
        if (app.set_assistant_enabled(true))
            app.workers.services.daemon->after_start([&app](const std::shared_ptr<daemon::Daemon>& d) {
                if (!d) return;
                app.persist_daemon_ambient(false);
                app.open_avatar_picker();
            });
        break;
    case ChoiceKind::Draft:
        app.persist_daemon_ambient(choice.ambient);
        // The wizard drafts at once when it is handed a description.
        app.views.persona_wizard.restart(choice.brief);
        break;
    }
}

void onboarding_step(App& app, Frame& frame) {
    if (!app.views.onboarding.open) return;
    const bool escape = palette::read_list_keys(frame.input()).escape;
    if (escape) {
        take_enter_and_escape(frame.input());
        if (!app.views.onboarding.interview) {
            app.views.onboarding.open = false;
            return;
        }
        app.views.onboarding.interview = false;
    }
    // Still drawn when Escape went back a page: a modal left out of a frame closes.
    const Vec2f display = frame.display_size();
    const auto drawn = settingsview::onboarding_window(app.views.onboarding, display.x, display.y);
    if (drawn.choice && !escape) carry_out_onboarding(app, *drawn.choice);
}

} // namespace tallowin::app
