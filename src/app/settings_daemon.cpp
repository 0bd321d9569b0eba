// The settings window's Daemon page: its status line and the buttons that act at once.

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

std::shared_ptr<daemon::Daemon> daemon_handle(const Workers& workers) {
    return workers.services.daemon ? workers.services.daemon->handle() : nullptr;
}

std::function<void()> repaint_hook(const Workers& workers) {
    return [repainter = workers.repainter] {
        if (repainter) repainter->request();
    };
}

} // namespace

settings::DaemonPageStatus daemon_page_status(const Workers& workers, Preferences& prefs) {
    settings::DaemonPageStatus status;
    status.running = workers.services.daemon && workers.services.daemon->running();
    status.signed_in = workers.services.hub && workers.services.hub->signed_in();
    if (prefs.draft.gateway_probe) status.gateway = prefs.draft.gateway_probe->read();
    const auto daemon = daemon_handle(workers);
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
    status.sandbox_line = daemon->sandbox_status();
    return status;
}

void start_gateway_check(Preferences& prefs, const Workers& workers) {
    // The socket's path is read here: the environment is no thread's to read while another may change it.
    prefs.draft.gateway_probe = settings::start_gateway_probe(
        [path = ai::nexary::pipe_path()] { return ai::nexary::probe_blocking(path); }, repaint_hook(workers));
}

void start_brain_check(Preferences& prefs, const Workers& workers) {
    ai::AiSettings effective = prefs.draft.ai;
    effective.provider = prefs.draft.provider;
    const auto brain = ai::roles::resolve_model(effective, ai::AiRole::Brain);
    if (!brain) return;
    base::log::info(kSettingsLog, "settings :: checking the brain — provider={} model={}", brain->provider,
                    brain->model.empty() ? std::string("(its default)") : brain->model);
    // An earlier check's late answer goes nowhere.
    if (prefs.draft.check.receiver) prefs.draft.check.receiver->close();
    auto channel = std::make_shared<base::Channel<daemon::ProbeResult>>(1);
    prefs.draft.check = settings::ModelCheck{channel, std::nullopt};
    daemon::ProbeJob job{*brain, kCheckLabel, channel, repaint_hook(workers)};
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

void App::carry_out_daemon_action(settings::DaemonPageAction action) {
    using settings::DaemonPageAction;
    auto& draft = prefs.draft;
    switch (action) {
    case DaemonPageAction::ResetBudget:
        if (const auto daemon = daemon_handle(workers); daemon && daemon->budget) {
            daemon->budget->reset();
            draft.notice = "✓ today's spend starts over";
        }
        break;
    case DaemonPageAction::TurnOn:
        if (!set_assistant_enabled(true)) {
            draft.notice = "⨯ it could not start — press check to see why";
            break;
        }
        // Said once the start on its worker has ended.
        workers.services.daemon->after_start([this](const std::shared_ptr<daemon::Daemon>& d) {
            auto& later = prefs.draft;
            if (d) later.daemon.enabled = true;
            later.notice = d ? "✓ your OBRIX Daemon is on" : "⨯ it could not start — press check to see why";
        });
        break;
    case DaemonPageAction::TurnOff:
        turn_daemon_off();
        draft.daemon.enabled = false;
        draft.notice = "✓ your OBRIX Daemon is off";
        break;
    case DaemonPageAction::Check: start_brain_check(prefs, workers); break;
    case DaemonPageAction::ChooseFace:
        views.settings_window.open = false;
        prefs.draft = {};
        open_avatar_picker();
        break;
    case DaemonPageAction::AskGatewayAgain: start_gateway_check(prefs, workers); break;
    case DaemonPageAction::OpenAccount:
        draft.page = settings::SettingsPage::Account;
        draft.notice.reset();
        break;
    case DaemonPageAction::None: break;
    }
}

} // namespace tallowin::app
