// Daemon::start: settings, folder and files, AI roles, plug-ins, chat,
// avatar, budget, schedule, channels and threads, in that order. Nothing
// here stops the start: each failure is one log line and a fallback.

#include "ai/nexary.hpp"
#include "ai/roles.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "daemon/daemon.hpp"
#include "daemon/face/presets.hpp"
#include "daemon/log_targets.hpp"
#include "daemon/memory/recall.hpp"
#include "daemon/plugin_set.hpp"
#include "daemon/seed.hpp"
#include "daemon/tools/watcher_start.hpp"
#include "daemon/turn/approved.hpp"
#include "daemon/turn/held_results.hpp"
#include "daemon/turn/loop.hpp"
#include "daemon/turn/secret_places.hpp"
#include "paths.hpp"
#include "platform/helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace tallowin::daemon {
namespace {


// Start keeps no handle: each thread ends on its own once the Daemon is dropped.
template <class Body>
void spawn_detached(std::string name, Body body) {
    // The `std::thread` constructor throws when the system has no thread to give; uncaught, that
    // would end the whole start. The lambda is `mutable` because the bodies move their captured
    // inputs out.
    try {
        std::thread([name = std::move(name), body = std::move(body)]() mutable {
            base::set_current_thread_name(name);
            body();
        }).detach();
    } catch (const std::system_error&) {
        // A thread that cannot start is skipped; the Daemon runs without it.
    }
}

// Holds either a client with its label or an error with no client; in the second case the label
// keeps its default text.
struct Brain {
    std::shared_ptr<ai::LlmClient> client;
    std::string label = "(no provider)";
    std::optional<std::string> error;
};

// Only writes to the log: neither warning changes a role or stops it from being used.
void log_role_warnings(const ai::AiSettings& ai) {
    // The level is asked first so the summary is not built when it would not be logged.
    if (base::log::enabled(base::log::Level::Info, kDaemonLog))
        base::log::info(kDaemonLog, "ai :: {}", ai::roles::summary(ai));
    std::vector<std::string> warnings;
    // This is a plain substring test, so a name such as "openrouter/auto" matches, and so does a
    // model that merely has "auto" somewhere in its name.
    if (const auto brain = ai::roles::resolve_model(ai, ai::AiRole::Brain);
        brain && brain->model.find("auto") != std::string::npos) {
        // Quoting as a JSON string escapes quotes and control characters, so an odd model name
        // cannot break up the log line.
        std::string quoted;
        base::json::append_string(quoted, brain->model);
        warnings.push_back(fmt::format(
            "brain model {} is an auto-router — it picks a different model per call, so the prompt cache never hits "
            "and every turn pays full price for the whole system prefix. Pin a model (e.g. "
            "anthropic/claude-sonnet-5) to get caching back.",
            quoted));
    }
    if (const auto gate = ai::roles::resolve_model(ai, ai::AiRole::Gate)) {
        const auto kind = ai::parse_provider_kind(gate->provider);
        if (kind != ai::ProviderKind::Nexary && kind != ai::ProviderKind::Ollama && kind != ai::ProviderKind::Unknown)
            warnings.push_back(fmt::format(
                "the salience gate runs on {} — it is asked before every ambient trigger, so a paid provider there "
                "bills on work the brain may never do. `[ai.roles.gate] provider = \"nexary\"` keeps it on this "
                "computer; `\"none\"` switches it off.",
                ai::roles::describe(ai, ai::AiRole::Gate)));
    }
    for (const auto& w : warnings) base::log::warn(kDaemonLog, "ai :: {}", w);
}

// The result of `client_for` has three cases: an error, a success without a client (the role is
// switched off), and a client. The first two both end as `brain.error`, since the brain may not be
// switched off.
Brain build_brain(const ai::AiSettings& ai) {
    Brain brain;
    auto client = ai::roles::client_for(ai, ai::AiRole::Brain);
    std::string error;
    if (!client) {
        error = client.error();
    } else if (!client->has_value()) {
        error = "brain: the brain role cannot be switched off — only `[ai.roles.gate]` may say `provider = \"none\"`";
    } else {
        // The first `*` opens the expected and the second the optional. From here on the client
        // must be reached through `brain.client`, as the source has been moved from.
        brain.client = std::move(**client);
        brain.label = brain.client->label();
        return brain;
    }
    brain.error = "brain provider: " + error;
    return brain;
}

// Three outcomes: with no gate role, `gate_off` is set; with a working provider, the gate gets its
// client; when the build fails, it has neither, and the label carries the error to the view.
std::shared_ptr<Gate> build_gate(const ai::AiSettings& ai, const DaemonConfig& config,
                                 const std::shared_ptr<Budget>& budget) {
    auto gate = std::make_shared<Gate>();
    gate->timeout = config.gate_timeout;
    gate->classifier_enabled = config.destructive_gate_enabled;
    if (const auto resolved = ai::roles::resolve_model(ai, ai::AiRole::Gate); !resolved) {
        gate->gate_off = true;
        gate->gate_label = "(disabled)";
    } else if (auto client = ai::roles::build_provider(*resolved)) {
        gate->client = std::move(*client);
        gate->gate_label = gate->client->label();
        gate->model = gate->client->model();
    } else {
        const std::string error = client.error().text();
        base::log::warn("tallowin::daemon::gate",
                        "daemon gate :: {} :: {} — ambient triggers will be held (fail-closed). Fix the role, or set "
                        "`[ai.roles.gate] provider = \"none\"` to pass everything.",
                        resolved->provider, error);
        gate->gate_label = "(gate build failed: " + error + ")";
        // The model comes from the role here, as there is no client to ask for it.
        gate->model = resolved->model;
    }
    // Filled only after the branches above, so the destructive gate uses the same client, model
    // and timeout as the gate itself. After a failed build or a disabled role the client passed on
    // is null.
    DestructiveGate::Settings settings;
    settings.model = gate->model;
    settings.timeout = gate->timeout;
    settings.client = gate->client;
    settings.classifier_enabled = gate->classifier_enabled;
    settings.budget = budget;
    settings.home = platform::home_env();
    settings.own_folders = app_own_folders(config.data_dir);
    if (config.escalation_enabled) {
        // With an error code, `current_path` returns an empty path instead of throwing when the
        // folder is gone. With escalation off, `protected_roots` is left unset.
        std::error_code ec;
        ProtectedRoots roots;
        roots.start_folder = std::filesystem::current_path(ec);
        roots.config_folder = paths::config_dir().value_or(std::filesystem::path{});
        roots.daemon_folder = config.data_dir;
        roots.extra = config.extra_protected_paths;
        settings.protected_roots = std::move(roots);
    }
    gate->destructive = std::make_unique<DestructiveGate>(std::move(settings));
    return gate;
}

// What the prompts read of the memory: the newest memories and the rapport line.
std::shared_ptr<KnowledgeView> prompt_view(const std::shared_ptr<Knowledge>& memory) {
    auto view = std::make_shared<KnowledgeView>();
    // The lambda holds its own shared pointer, so the memory lives as long as the view that reads
    // it.
    view->recent = [memory](std::size_t count) {
        std::vector<RecentMemory> out;
        for (auto& m : memory->recent(count))
            out.push_back({std::string(kind_text(m.kind)), std::move(m.tags), std::move(m.body)});
        return out;
    };
    view->rapport = [](const UserModel& user, const PersonalityVector& traits) {
        return std::string(rapport_of(user, traits).fmt());
    };
    return view;
}

// Ollama is free only when every role that runs on it is served by this computer.
bool ollama_on_loopback(const ai::AiSettings& ai) {
    bool any = false;
    for (const ai::AiRole role : {ai::AiRole::Brain, ai::AiRole::Gate}) {
        const auto resolved = ai::roles::resolve_model(ai, role);
        if (!resolved || ai::parse_provider_kind(resolved->provider) != ai::ProviderKind::Ollama) continue;
        if (!budget::loopback_endpoint(resolved->ollama_endpoint)) return false;
        any = true;
    }
    return any;
}

} // namespace

// Null comes back only when the config disables the Daemon. Without a usable brain, chat log or
// schedule a Daemon is still returned, with that part left out.
std::shared_ptr<Daemon> Daemon::start(Repaint repaint, StartOptions options) {
    DaemonConfig config = options.load_config();
    if (!config.enabled) {
        base::log::info(kDaemonLog, "daemon: disabled in config");
        return nullptr;
    }
    // A reference into `config`, so `config` may be copied below but not moved while `folder` is
    // in use.
    const auto& folder = config.data_dir;
    (void)base::create_private_folder(folder);
    // A bare file name has an empty parent path, and there is then no folder to create.
    if (config.daemon_md_path.has_parent_path()) (void)base::create_private_folders(config.daemon_md_path.parent_path());
    // What saves killed mid-write left behind; only this Daemon writes here.
    base::remove_stale_temporaries(folder);
    // The second sweep runs only when the card lives in a folder of its own. Both sweeps come
    // before the first write and before the threads start, so they cannot take a temporary file
    // that is still in use.
    if (const auto card_folder = config.daemon_md_path.parent_path(); !card_folder.empty() && card_folder != folder)
        base::remove_stale_temporaries(card_folder);
    seed_daemon_md(config.daemon_md_path);

    std::shared_ptr<Daemon> d(new Daemon());
    d->repaint = std::move(repaint);
    d->run_approved_call_ = std::move(options.run_approved_call);

    d->persona = std::make_shared<PersonaState>();
    d->persona->persona_json = folder / "persona.json";
    d->persona->daemon_md = config.daemon_md_path;
    d->persona->snapshot = load_persona(d->persona->persona_json);

    // The memories of an earlier start in this session stay: turning the
    // Daemon off and on again forgets none of them.
    if (options.memory && options.memory->dir() == folder && options.memory->store_name() == config.knowledge_store) {
        // Reused only when both the folder and the store name still match; after a change of
        // either, a new store is opened instead. A reused memory is already open, so `open` is not
        // called on it again.
        d->memory = std::move(options.memory);
    } else {
        d->memory = std::make_shared<Knowledge>(folder, config.knowledge_store, std::move(options.knowledge_service));
        d->memory->open(options.torvane_token);
    }
    d->knowledge = prompt_view(d->memory);

    // Loaded once, so the brain, the gate and the budget all work from the same settings. The
    // variable does not hide the `ai` namespace: a name before `::` is never looked up as a
    // variable.
    const ai::AiSettings ai = options.load_ai();
    log_role_warnings(ai);
    Brain brain = build_brain(ai);

    // The gate's classifier books into the budget, so it opens first.
    d->budget = Budget::open(folder, config.hourly_call_budget, config.daily_cost_budget_usd);
    // Has to be set before the first cost is booked, because it decides whether Ollama calls count
    // as free.
    d->budget->set_ollama_on_loopback(ollama_on_loopback(ai));
    d->gate = build_gate(ai, config, d->budget);

    d->plugins = build_plugin_set(options.plugin_sources);

    if (auto log = ChatLog::open(folder)) {
        d->chat_log = std::move(*log);
    } else {
        // `chat_log` stays null from here on, which is why `record_chat` and `Transcript::record`
        // test it before each append.
        base::log::warn(kDaemonLog, "daemon: chat log open failed (chat will not persist): {}", log.error().message);
    }

    d->view = std::make_shared<SharedView>();
    {
        std::string name;
        std::uint64_t revision = 0;
        {
            // Name and revision are read under one lock so that they belong to the same persona.
            std::lock_guard lock(d->persona->mutex);
            name = d->persona->snapshot.name;
            revision = d->persona->snapshot.revision;
        }
        // Filled without the view's mutex, which holds only because no other thread has the view
        // yet. Code that moves below the first `spawn_detached` must lock.
        auto& v = d->view->data;
        // Old lines go straight into the vector: `Transcript::record` would append them to the log
        // a second time. The transcript cap is therefore first applied by the next `push`.
        if (d->chat_log)
            for (auto& m : d->chat_log->load()) v.transcript.lines.push_back(std::move(m));
        v.brain_label = brain.label;
        v.brain_error = brain.error;
        v.gate_label = d->gate->gate_label;
        v.persona_name = std::move(name);
        v.persona_revision = revision;
    }
    bool fresh = false;
    {
        // The scope ends the lock before `Transcript::record` takes the same mutex below.
        std::lock_guard lock(d->view->mutex);
        fresh = d->view->data.transcript.lines.empty();
    }
    // With nothing set up the computer's own gateway would answer: when it is
    // not even there, the first line says where to set a model instead of
    // promising to watch.
    const bool no_model =
        brain.client && brain.client->kind() == ai::ProviderKind::Nexary && !ai::nexary::pipe_present();
    // The greeting is logged like any other line, so the next start that reads it back finds a
    // chat that is not empty and does not greet again.
    if (fresh)
        Transcript::record(*d->view, d->chat_log,
                           new_line(Speaker::Daemon, std::string(no_model ? kNoModelText : kWelcomeLine)));
    d->terminal_context = std::make_shared<Guarded<std::string>>();
    d->working_folder = std::make_shared<Guarded<std::optional<std::string>>>();
    d->stop = std::make_shared<std::atomic<bool>>(false);
    d->last_turn = std::make_shared<LastTurn>();
    d->last_reflection = std::make_shared<Guarded<std::optional<Instant>>>();

    presets::ensure_avatar(folder);

    if (auto schedule = Schedule::open(folder)) {
        d->schedule = std::move(*schedule);
    } else {
        base::log::warn(kDaemonLog, "daemon: schedule open failed (no scheduled actions): {}", schedule.error().message);
    }

    // `events` carries what happens to the scanner, and `turns_` carries from the scanner to the
    // turn loop what deserves a turn. Both are bounded, so a slow reader costs messages or waiting
    // but not endless memory.
    d->events = std::make_shared<ObserverChannel>(kChannelCapacity);
    d->turns_ = std::make_shared<TurnChannel>(kChannelCapacity);

    // Used for the log line alone. With ambient off and a heartbeat of 10 minutes it prints "off",
    // although the scanner below still gets its 10 minutes.
    const bool beats = config.ambient_enabled && config.heartbeat_min != 0;
    base::log::info("tallowin::daemon::observer", "daemon observer :: ambient={} heartbeat={}",
                    config.ambient_enabled, beats ? fmt::format("~{}min", config.heartbeat_min) : "off");
    d->ambient = std::make_shared<std::atomic<bool>>(config.ambient_enabled);
    ScannerConfig scanner;
    scanner.observer = d->events;
    scanner.turns = d->turns_;
    // The beat keeps time with ambient off too, so turning ambient on needs no new start.
    if (config.heartbeat_min != 0) scanner.heartbeat = std::chrono::minutes(config.heartbeat_min);
    scanner.ambient = d->ambient;
    scanner.last_turn = d->last_turn;
    spawn_detached("daemon-observer", [scanner = std::move(scanner)]() mutable {
        // The pointer is copied first because the next line moves `scanner` away. Closing the
        // channel once the scanner returns tells the turn loop at the other end that no more turns
        // will come.
        auto turns = scanner.turns;
        run_trigger_scanner(std::move(scanner));
        turns->close();
    });

    d->tab_requests = std::make_shared<Guarded<std::vector<DaemonRequest>>>();
    d->loaded_files = std::make_shared<LoadedFiles>();
    d->confinement = std::make_shared<const Confinement>(app_own_folders(config.data_dir), options.sandbox_program,
                                                         options.sandbox_runner);
    // Asked now, so the settings page can say why when no sandbox can be made.
    spawn_detached("daemon-sandbox-probe", [confinement = d->confinement] { (void)confinement->unavailable(); });
    d->watcher = start_watching(config);
    if (d->watcher) {
        // `watch` starts as null and is set inside the thread. The threshold is raised to at least
        // 1, so a configured 0 acts like 1.
        WatcherInputs watching{nullptr,
                               d->events,
                               d->stop,
                               gate_summarizer(d->gate),
                               config.watch_ignore,
                               std::max<std::size_t>(config.watch_summary_threshold, 1)};
        watching.confinement = d->confinement;
        watching.roots = config.watch_paths;
        // The captured `state` keeps the watch alive while `run_watcher` uses its raw pointer; the
        // detached thread may outlast the Daemon.
        spawn_detached("daemon-watcher", [state = d->watcher, watching = std::move(watching)]() mutable {
            watching.watch = state->watch.get();
            run_watcher(std::move(watching));
        });
    }
    // A copy, as the turn loop's inputs below still need `config`.
    d->config = config;

    // Must come after the fields above are set, as the handles are taken from them once. The
    // lambda keeps the handles and not `d`: a Daemon holding a shared pointer to itself would
    // never be freed.
    if (!d->run_approved_call_) {
        EffectHandles approved = effect_handles(*d);
        d->run_approved_call_ = [approved](const ToolCall& call, std::optional<std::string> cwd) {
            run_approved_call(approved, call, std::move(cwd));
        };
    }

    if (brain.client) {
        // Filled by position, so this list must follow the field order of `TurnLoopInputs`; a swap
        // of two fields of the same type would still compile.
        TurnLoopInputs inputs{d->events,          d->turns_,           config,        brain.client,
                              d->gate,            d->view,             d->persona,    d->knowledge,
                              d->terminal_context, d->stop,            d->last_turn,  d->last_reflection,
                              d->repaint,         d->chat_log,         d->budget,     d->tab_requests,
                              d->working_folder,  d->loaded_files,     d->schedule,   d->plugins,
                              options.loop_wait};
        inputs.save_memory = [memory = d->memory](const WireMemory& m, float salience) -> base::Result<std::string> {
            MemoryRecord record = MemoryRecord::fresh(m.memory_kind, m.tags, m.body, salience);
            // The id is copied before the record is moved into the memory, and the caller gets it
            // even if `remember` reports a failure.
            std::string id = record.id;
            // Kept for this session whether or not the upload went through.
            (void)memory->remember(std::move(record));
            return id;
        };
        inputs.memory = d->memory;
        inputs.confinement = d->confinement;
        // Kept with the chat they belong to.
        if (d->chat_log) inputs.held_file = folder / kHeldResultsName;
        TurnLoopBody body = options.turn_loop ? std::move(options.turn_loop) : TurnLoopBody(turn_loop);
        spawn_detached("daemon-brain",
                       [body = std::move(body), inputs = std::move(inputs)]() mutable {
                           body(std::move(inputs));
                       });
    } else {
        // With no brain there is no loop to read the turns, so the channel is closed at once
        // instead of filling up.
        d->turns_->close();
    }
    return d;
}

} // namespace tallowin::daemon
