// The onboarding window in the frame: opening it, drawing it, carrying out the choice.

#include "app/onboarding.hpp"
#include "app/log_targets.hpp"

#include "app/app.hpp"
#include "app/views_frame.hpp"
#include "daemon/config.hpp"
#include "daemon/daemon.hpp"
#include "ui/dialog_keys.hpp"
#include "views/palette/palette.hpp"
#include "views/settings/onboarding_window.hpp"

#include "base/log.hpp"


namespace tallowin::app {
namespace {


void record_back_online(const Workers& workers) {
    if (!workers.services.daemon) return;
    workers.services.daemon->after_start([](const std::shared_ptr<daemon::Daemon>& d) {
        if (d) d->record_chat(daemon::new_line(daemon::Speaker::System, "✦ back online."));
    });
}

} // namespace

void open_onboarding(onboarding::OnboardingState& state, const Workers& workers, const Preferences& prefs) {
    std::filesystem::path card, folder;
    if (workers.services.daemon) {
        card = workers.services.daemon->identity_file();
        folder = workers.services.daemon->folder();
    } else {
        const auto config = daemon::DaemonConfig::load_from(prefs.config_dir);
        card = config.daemon_md_path;
        folder = config.data_dir;
    }
    onboarding::open(state, card, folder);
}


void App::carry_out_onboarding(const onboarding::OnboardingChoice& choice) {
    views.onboarding.open = false;
    prefs.config.onboarded = true;
    if (auto saved = prefs.save_config(); !saved)
        base::log::warn(kAppLog, "onboarding :: failed to persist onboarded flag: {}", saved.error().message);
    using onboarding::ChoiceKind;
    switch (choice.kind) {
    case ChoiceKind::PlainTerminal:
        turn_daemon_off();
        base::log::info(kAppLog, "onboarding :: chose a plain terminal");
        break;
    case ChoiceKind::Reconnect:
        if (set_assistant_enabled(true)) record_back_online(workers);
        break;
    case ChoiceKind::PickFace:
        if (set_assistant_enabled(true))
            workers.services.daemon->after_start([this](const std::shared_ptr<daemon::Daemon>& d) {
                if (!d) return;
                persist_daemon_ambient(false);
                open_avatar_picker();
            });
        break;
    case ChoiceKind::Draft:
        // The wizard drafts at once when it is handed a description; the
        // watching chosen with it starts when the persona is saved.
        views.persona_wizard.restart(choice.brief);
        views.persona_wizard.ambient_on_save = choice.ambient;
        break;
    }
}

void App::onboarding_step(Frame& frame) {
    if (!views.onboarding.open || !views.in_front(FrontWindow::WelcomeCard)) return;
    // The welcome card answers the keyboard itself; the interview's fields take their own keys.
    ui::DialogKeys keys;
    if (!views.onboarding.interview) keys = ui::take_dialog_keys(frame.input());
    const bool escape = keys.cancel || palette::read_list_keys(frame.input()).escape;
    keys.cancel = false;
    if (escape) {
        take_enter_and_escape(frame.input());
        if (!views.onboarding.interview) {
            views.onboarding.open = false;
            return;
        }
        views.onboarding.interview = false;
    }
    // Still drawn when Escape went back a page: a modal left out of a frame closes.
    const Vec2f display = frame.display_size();
    const auto drawn = settingsview::onboarding_window(views.onboarding, display.x, display.y, escape ? ui::DialogKeys{} : keys);
    if (drawn.choice && !escape) carry_out_onboarding(*drawn.choice);
}

} // namespace tallowin::app
