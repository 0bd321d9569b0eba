// App::new: the application state built in a fixed order, since later steps
// use what earlier ones built (the settings decide which workers wake, the
// restored tabs decide whether a first shell opens).

#include "app/app.hpp"
#include "agents/fleet/worker.hpp"
#include "app/log_targets.hpp"
#include "app/kestrin_host_service.hpp"
#include "kestrin/folder_for.hpp"
#include "app/activity_replay.hpp"
#include "app/onboarding.hpp"

#include "app/startup.hpp"
#include "ui/style.hpp"
#include "base/files.hpp"
#include "base/toml.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "pty/pty.hpp"
#include "scrollback/files.hpp"
#include "session/file.hpp"
#include "startup_trace.hpp"
#include "hub/routing.hpp"
#include "torvane/shared.hpp"


#include <algorithm>
#include <functional>
#include <utility>

namespace tallowin::app {
namespace {


pty::Repaint repaint_of(const std::shared_ptr<Repainter>& repainter) {
    if (!repainter) return {[] {}, [](std::chrono::milliseconds) {}};
    return {[repainter] { repainter->request(); },
            [repainter](std::chrono::milliseconds delay) { repainter->request_after(delay); },
            [repainter] { repainter->request_for_input(); }};
}

} // namespace

ShellSpawner real_shells(std::shared_ptr<Repainter> repainter, std::function<std::size_t()> history_lines) {
    return [repainter = std::move(repainter), history_lines = std::move(history_lines)](
               TabId id, const std::optional<std::string>& folder, float font_size) {
        return tab::Tab::new_shell(id, repaint_of(repainter), font_size, folder, std::nullopt, history_lines());
    };
}

App::App(Frame& creation, AppDeps deps)
    : workers{.services = std::move(deps.services), .agents = AgentsControl(true, true, true)},
      saving(std::move(deps.data_dir)) {
    prefs.config_dir = std::move(deps.config_dir);
    // 1. Styles.
    style::install(creation.gui());
    if (creation.gui()) style::set_app_spacing();
    // 2. Repaint callback.
    workers.repainter = creation.repainter();
    views.persona_wizard.jobs = daemon::persona::real_jobs(wake_hook());
    given_spawner_ = deps.spawn_shell;
    workers.spawn_shell = deps.spawn_shell ? std::move(deps.spawn_shell)
                                           : real_shells(workers.repainter, [this] { return history_lines(); });
    // 3–5. The hub client; the Daemon and agent-service client come in through `services`.
    workers.hub_client = boot_hub(workers.repainter);
    if (!workers.services.hub) workers.services.hub = client_hub(workers.hub_client);
    workers.agent_bridge = agent_bridge_callback(workers.services.hub);
    workers.torvane = torvane::start_shared(
        [repainter = workers.repainter] {
            if (repainter) repainter->request();
        },
        agent_service_settings());
    // 6. Settings, the shell override, the deck preset and [fleet].
    StartupSettings startup = load_startup_settings(prefs.config_dir);
    prefs.config = std::move(startup.config);
    prefs.record_written(prefs.config.to_table());
    tab_deck.set_preset(startup.deck_preset);
    prefs.fleet = startup.fleet;
    if (startup.file_problem) views.settings_file_note = "⨯ " + *startup.file_problem;
    prefs.font_size = prefs.config.font_size;
    command_bar.shown = prefs.config.command_bar;
    // 7. Agent watchers' flags (their threads belong to the agents subsystem).
    workers.agents.flags->agents_panel = prefs.config.agents_panel;
    workers.agents.flags->face_floats = prefs.config.face_floats;
    workers.agents.flags->fleet_share = prefs.fleet.share;
    // 8–9. Settings window state; every view starts closed.
    // 10. Screenshot request.
    views.snapshot = SnapshotWatcher::from_env();
    // 13. Start-up clock.
    saving.start(SteadyClock::now());
    // 15. The meters' sampler, parked until they are shown; panel flags to the workers.
    workers.metrics.start([repainter = workers.repainter] { if (repainter) repainter->request_for_reading(); },
                          metrics::linux_sampler({}));
    hand_over_panel_flags();
    // 15b. The kestrin host: its threads put the built-ins on disk and list what is installed.
    // The --kestrin folder, opened at 23, is named now so that the host's prune keeps its module.
    // Without one the host starts before the first frame only for restored kestrin tiles (20).
    std::optional<std::filesystem::path> cli_kestrin = take_cli_kestrin_folder();
    kestrin_host_later_ = deps.kestrin_host;
    if (cli_kestrin) start_kestrin_host(cli_kestrin);
    // 16. Gateway probe: ends at once without a gateway.
    if (workers.services.gateway) {
        auto gateway = workers.services.gateway;
        try {
            base::spawn_named("nexary-look", [gateway](std::stop_token) { gateway->look(); }).detach();
        } catch (const std::system_error&) {
            // Nothing is logged: the gateway is optional.
        }
    }
    // 17. Floating face.
    if (prefs.config.face_floats)
        views.presence = load_presence(workers, views.face_handoff);
    // 18. Onboarding; not over a settings file it cannot read, which says the
    // user has been here.
    if (!prefs.config.onboarded && !views.settings_file_note) open_onboarding(views.onboarding, workers, prefs);
    // 20. Tabs: the saved session's, else a first shell. A second window
    // restores nothing: the session belongs to the window holding the lock.
    saving.persist.lock =
        deps.session_lock ? std::move(deps.session_lock) : session::InstanceLock::take(prefs.config_dir);
    saving.persist.second_window = saving.persist.lock->second();
    if (views.presence) views.presence->keeps_files = !saving.persist.second_window;
    // A save killed mid-write leaves its temporary wherever the program keeps files.
    for (const auto& folder : {prefs.config_dir, saving.persist.data_dir})
        if (folder) base::remove_stale_temporaries_below(*folder);
    if (!saving.persist.second_window) {
        auto read = session::read_at_startup(prefs.config_dir);
        saving.persist.session_kept = std::move(read.keep_reason);
        if (read.unusable) saving.persist.spared_keys = scrollback::stored_keys(saving.persist.data_dir);
        if (read.state) {
            saving.persist.window = session::checked_window(read.state->window);
            (void)restore_session(std::move(*read.state));
        }
    }
    // Restored kestrin tiles are in the first frame: their host starts before it.
    if (std::ranges::any_of(tab_deck.tabs(),
                            [](const tab::Tab& t) { return std::holds_alternative<tab::KestrinView>(t.payload); }))
        start_kestrin_host(std::nullopt);
    start_restored_shells();
    if (tab_deck.tabs().empty()) {
        new_shell_tab();
        startup_trace::phase("first shell started");
    }
    // 22. The Daemon's tile when it runs and its face does not float.
    // A Daemon still starting has it say "starting…" until it is up; the
    // window does not wait. A second window's tile says where its Daemon is.
    if (workers.services.daemon && !views.presence &&
        (workers.services.daemon->running() || absent_daemon_note(workers))) {
        const std::size_t keep = tab_deck.active();
        open_assistant_tab(false);
        (void)tab_deck.activate(keep);
    }
    // 23. --kestrin <folder>.
    if (const auto& folder = cli_kestrin) {
        constexpr const char* kKestrinLog = "tallowin::app::kestrins";
        if (!workers.services.kestrins || !workers.services.kestrins->in_this_build())
            base::log::warn(kKestrinLog, "kestrins :: kestrins are not in this build — --kestrin {} is not opened",
                            folder->string());
        else if (!kestrin::kestrin_folder_for(*folder, kestrin_opener()))
            base::log::warn(kKestrinLog, "kestrins :: --kestrin {}: there's no kestrin.json there", folder->string());
    }
    // 25. The command bar's own shell, unless the bar is hidden: then it starts
    // when the bar is first shown.
    command_bar.may_start = deps.command_bar_shell;
    fit_first_layout(creation);  // before the bar's shell, which a narrow window does not start
    start_command_bar_shell();
    base::log::debug(kAppLog, "app :: ready with {} tab(s)", tab_deck.tabs().size());
}

App::~App() = default;

void App::start_after_first_frame() {
    if (std::exchange(started_after_first_frame_, true)) return;
    const auto repaint = [repainter = workers.repainter] {
        if (repainter) repainter->request();
    };
    workers.agents.start_torvane(workers.torvane, repaint);
    workers.agents.start_claude_watch(repaint);
    workers.agents.start_fleet(
        [source = workers.agent_bridge]() -> std::optional<fleet::BridgeSession> {
            auto access = source ? source() : std::nullopt;
            if (!access) return std::nullopt;
            return fleet::BridgeSession{.address = std::move(access->address), .token = std::move(access->token)};
        },
        {.share = prefs.fleet.share, .show = prefs.fleet.show, .brief = prefs.fleet.brief}, saving.persist.data_dir,
        repaint);
    start_kestrin_host(std::nullopt);
    workers.activity_replay = start_activity_replay(workers.agents.watch, workers.agents.newest_seq, repaint);
}

void App::start_kestrin_host(const std::optional<std::filesystem::path>& opened) {
    if (std::exchange(kestrin_host_later_, false))
        workers.services.kestrins =
            start_kestrin_service(prefs.config_dir, saving.persist.data_dir, wake_hook(), opened);
}

std::size_t App::history_lines() const {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(prefs.config.scrollback_lines, 100, 10'000));
}

pty::Repaint App::repaint_hooks() const { return repaint_of(workers.repainter); }

std::function<void()> App::wake_hook() const {
    if (!workers.repainter) return {};
    return [r = workers.repainter] { r->request(); };
}


} // namespace tallowin::app
