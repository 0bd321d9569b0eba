#include "app/settings_daemon.hpp"
#include "app/log_targets.hpp"

#include "app/app.hpp"
#include "ai/roles.hpp"
#include "daemon/brain/probe.hpp"
#include "daemon/daemon.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

#include <system_error>

namespace tallowin::app {
namespace {

constexpr const char* kCheckLabel = "Daemon";

std::shared_ptr<daemon::Daemon> running_daemon(const App& app) {
    return app.workers.services.daemon ? app.workers.services.daemon->handle() : nullptr;
}

std::function<void()> repaint_hook(const App& app) {
    return [repainter = app.workers.repainter] {
        if (repainter) repainter->request();
    };
}

} // namespace

settings::DaemonPageStatus daemon_page_status(App& app) {
    settings::DaemonPageStatus status;
    status.running = app.workers.services.daemon && app.workers.services.daemon->running();
    status.signed_in = app.workers.services.hub && app.workers.services.hub->signed_in();
    if (app.prefs.draft.gateway_probe) status.gateway = app.prefs.draft.gateway_probe->read();
    const auto daemon = running_daemon(app);
    if (!daemon) return status;
    if (daemon->budget) {
        const daemon::BudgetTally t = daemon->budget->tally();
        status.budget = settings::BudgetFigures{t.spent_usd, t.daily_cost_budget_usd, t.calls_last_hour,
                                                t.hourly_call_budget, t.cost_unknown};
    }
    if (daemon->view) {
        std::lock_guard lock(daemon->view->mutex);
        status.name = daemon->view->data.persona_name;
    }
    if (auto line = daemon->memory_status(); !line.empty()) status.memory_line = std::move(line);
    return status;
}

void start_gateway_check(App& app) {
    // The socket's path is read here: the environment is no thread's to read while another may change it.
    app.prefs.draft.gateway_probe = settings::start_gateway_probe(
        [path = ai::nexary::pipe_path()] { return ai::nexary::probe_blocking(path); }, repaint_hook(app));
}

void start_brain_check(App& app) {
    ai::AiSettings effective = app.prefs.draft.ai;
    effective.provider = app.prefs.draft.provider;
    const auto brain = ai::roles::resolve_model(effective, ai::AiRole::Brain);
    if (!brain) return;
    base::log::info(kSettingsLog, "settings :: checking the brain — provider={} model={}", brain->provider,
                    brain->model.empty() ? std::string("(its default)") : brain->model);
    // An earlier check's late answer goes nowhere.
    if (app.prefs.draft.check.receiver) app.prefs.draft.check.receiver->close();
    auto channel = std::make_shared<base::Channel<daemon::ProbeResult>>(1);
    app.prefs.draft.check = settings::ModelCheck{channel, std::nullopt};
    daemon::ProbeJob job{*brain, kCheckLabel, channel, repaint_hook(app)};
    try {
        base::spawn_named(std::string("tallowin-probe-") + kCheckLabel, [job =
                                                                             std::move(job)](std::stop_token) mutable {
            // A key the settings window put in the keychain is not in the draft.
            ai::fill_stored_keys(job.role);
            daemon::probe_provider(std::move(job));
        }).detach();
    } catch (const std::system_error&) {
        // No answer will come; the check line keeps saying it is checking.
    }
}

void carry_out_daemon_action(App& app, settings::DaemonPageAction action) {
    using settings::DaemonPageAction;
    auto& draft = app.prefs.draft;
    switch (action) {
    case DaemonPageAction::ResetBudget:
        if (const auto daemon = running_daemon(app); daemon && daemon->budget) {
            daemon->budget->reset();
            draft.notice = "✓ today's spend starts over";
        }
        break;
    case DaemonPageAction::TurnOn:
        if (!app.set_assistant_enabled(true)) {
            draft.notice = "⨯ it could not start — press check to see why";
            break;
        }
        // Said once the start on its worker has ended.
        app.workers.services.daemon->after_start([&app](const std::shared_ptr<daemon::Daemon>& d) {
            auto& later = app.prefs.draft;
            if (d) later.daemon.enabled = true;
            later.notice = d ? "✓ your OBRIX Daemon is on" : "⨯ it could not start — press check to see why";
        });
        break;
    case DaemonPageAction::TurnOff:
        app.turn_daemon_off();
        draft.daemon.enabled = false;
        draft.notice = "✓ your OBRIX Daemon is off";
        break;
    case DaemonPageAction::Check: start_brain_check(app); break;
    case DaemonPageAction::ChooseFace:
        app.views.settings_window.open = false;
        app.prefs.draft = {};
        app.open_avatar_picker();
        break;
    case DaemonPageAction::AskGatewayAgain: start_gateway_check(app); break;
    case DaemonPageAction::OpenAccount:
        draft.page = settings::SettingsPage::Account;
        draft.notice.reset();
        break;
    case DaemonPageAction::None: break;
    }
}

} // namespace tallowin::app
