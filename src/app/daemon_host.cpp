// The running Daemon: its start on a worker, turning it on and off, and the [daemon] switches saved.

#include "app/daemon_host.hpp"
#include "app/log_targets.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "daemon/memory/torvane_service.hpp"
#include "daemon/tools/tile_watcher.hpp"
#include "hub/config.hpp"

#include <chrono>
#include <system_error>
#include <thread>

namespace tallowin::app {
namespace {

// Holds the window's Daemon and carries the App's requests to it. A start runs straight through
// the start hook or on a worker whose future sits in starting_; current() polls that future and
// take_started() moves the result into daemon_, so methods ask current() instead of reading the
// member. Actions that wait for a start are kept in after_start_ and run at that hand-over.
// Switches are loaded afresh through the load hook, changed, and written with the save hook. A
// second window starts no Daemon and just remembers in wanted_elsewhere_ that one was asked for.
void say_second_window() {
    // The session lock has said "second window" already; once is enough.
    base::log::info(kAppLog, "daemon :: not started here — the window holding the session lock runs the Daemon");
}
} // namespace

std::shared_ptr<daemon::Daemon> start_daemon(daemon::Repaint repaint, daemon::DaemonConfig config,
                                             std::shared_ptr<daemon::Knowledge> memory) {
    daemon::StartOptions options;
    // The settings in hand are captured, so a call of load_config gets a copy of them and does not
    // read the file again.
    options.load_config = [config = std::move(config)] { return config; };
    const auto torvane = hub::TorvaneSettings::load();
    // This option carries a yes or no, not the token: an absent token and an empty one both give
    // false.
    options.torvane_token = torvane.token && !torvane.token->empty();
    options.knowledge_service = torvane::knowledge_service(torvane);
    options.memory = std::move(memory);
    return daemon::Daemon::start(std::move(repaint), std::move(options));
}

// Starts on the calling thread, so daemon_ is settled when the constructor returns and starting_
// holds no future until set_enabled() turns a Daemon on.
DaemonHost::DaemonHost(daemon::Repaint repaint, Hooks hooks) : repaint_(std::move(repaint)), hooks_(std::move(hooks)) {
    if (hooks_.second_window) {
        say_second_window();
        wanted_elsewhere_ = hooks_.load().enabled;
        return;
    }
    daemon_ = hooks_.start(repaint_, hooks_.load(), nullptr);
    // The host keeps its own share of the memories, so they survive daemon_.reset() and can be
    // handed to the next start.
    if (daemon_) memory_ = daemon_->memory;
}

DaemonHost::DaemonHost(daemon::Repaint repaint, Hooks hooks, InBackground)
    : repaint_(std::move(repaint)), hooks_(std::move(hooks)) {
    if (hooks_.second_window) {
        say_second_window();
        wanted_elsewhere_ = hooks_.load().enabled;
        return;
    }
    start_on_worker(hooks_.load());
}

// An earlier start must have been taken up before this is called: assigning over the future of a
// running std::async waits for it and loses its result. The worker gets copies of the hook, the
// repaint and the memories, so it touches no member of the host.
void DaemonHost::start_on_worker(daemon::DaemonConfig config) {
    // A start of a Daemon [daemon] keeps off only says so: nothing comes up.
    coming_up_ = config.enabled;
    // The folder's set-up, the chat's load and the watcher's inotify walk all
    // happen in the start: never on the window thread.
    starting_ = std::async(std::launch::async, [start = hooks_.start, config = std::move(config), repaint = repaint_,
                                                memory = memory_]() mutable {
        base::set_current_thread_name("daemon-start");
        auto started = start(repaint, std::move(config), std::move(memory));
        // The window takes it up on its next frame.
        if (repaint) repaint();
        return started;
    });
}

// get() waits if the start has not ended and leaves the future invalid, so one start is taken up
// once. It is const, with mutable members, because const queries reach it through current().
void DaemonHost::take_started() const {
    daemon_ = starting_.get();
    // A failed start leaves memory_ as it was, ready for the next try.
    if (daemon_) memory_ = daemon_->memory;
    // The exchange clears the flag, so the outcome is reported once, and only for a start that
    // set_enabled() asked for.
    if (std::exchange(turned_on_, false)) {
        if (daemon_)
            base::log::info(kAppLog, "assistant :: booted mid-session");
        else
            base::log::warn(kAppLog, "assistant :: boot failed — check [daemon] provider config");
    }
    // The queue is emptied before the first action runs, so an action that calls after_start()
    // again does not disturb this loop. After a failed start the actions still run, with a null
    // Daemon.
    for (auto& action : std::exchange(after_start_, {})) action(daemon_);
}

const std::shared_ptr<daemon::Daemon>& DaemonHost::current() const {
    // A wait of zero seconds is a poll. valid() is asked first because wait_for on a future
    // without a state is undefined.
    if (starting_.valid() && starting_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) take_started();
    return daemon_;
}

bool DaemonHost::starting() const {
    // coming_up_ keeps its value after the start has ended; by then the future is ready or already
    // taken, so the answer is false all the same.
    return coming_up_ && starting_.valid() && starting_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void DaemonHost::settle() {
    if (starting_.valid()) take_started();
}

void DaemonHost::after_start(std::function<void(const std::shared_ptr<daemon::Daemon>&)> action) {
    // current() may take up a start that has just ended, which runs the older actions before this
    // one. With no Daemon and none coming up, the action is called at once with null, so it has to
    // check.
    if (!current() && starting()) after_start_.push_back(std::move(action));
    else action(current());
}

std::optional<std::string> DaemonHost::absent_note() const {
    if (!wanted_elsewhere_) return std::nullopt;
    return std::string(kSecondWindowDaemon);
}

bool DaemonHost::set_enabled(bool on) {
    // The first window keeps [daemon] enabled as it is; this one only shows why it has none.
    if (hooks_.second_window) {
        wanted_elsewhere_ = on;
        return false;
    }
    // starting() is false for a start that [daemon] keeps off. Turning on during such a start
    // therefore goes on to settle it and begin a new one.
    if (on && (current() || starting())) return true;
    // A start still under way ends before the Daemon goes.
    settle();
    auto config = hooks_.load();
    if (on) {
        // Compared with the file's own value: a variable that turned it on for
        // this run says nothing about the next.
        const bool write = !config.stored_enabled();
        config.choose_enabled(true);
        if (write) {
            if (auto saved = hooks_.save(config); !saved)
                base::log::warn(kAppLog, "assistant :: failed to persist [daemon] enabled=true: {}",
                                saved.error().message);
        }
        // Makes take_started() log how this start ended.
        turned_on_ = true;
        start_on_worker(std::move(config));
        return true;
    }
    if (config.stored_enabled()) {
        config.choose_enabled(false);
        if (auto saved = hooks_.save(config); !saved)
            base::log::warn(kAppLog, "daemon :: could not save [daemon] enabled = false: {}", saved.error().message);
    }
    // This drops the host's share alone: a caller that copied the pointer through handle() keeps
    // the Daemon alive until it lets go. memory_ stays for the next start.
    daemon_.reset();
    return false;
}

void DaemonHost::reflect_now() {
    if (const auto& d = current()) d->reflect_now();
}

std::filesystem::path DaemonHost::identity_file() const {
    const auto& d = current();
    return d ? d->config.daemon_md_path : hooks_.load().daemon_md_path;
}

std::filesystem::path DaemonHost::folder() const {
    const auto& d = current();
    return d ? d->config.data_dir : hooks_.load().data_dir;
}

void DaemonHost::persist_ambient(bool on) {
    auto config = hooks_.load();
    if (config.stored_ambient() == on) return;
    config.choose_ambient(on);
    if (auto saved = hooks_.save(config); saved) {
        base::log::info(kAppLog, "assistant :: ambient triggers {}", on ? "enabled" : "disabled");
        // The running Daemon follows after a successful save, so a failed one leaves both it and
        // the file at the old value.
        if (const auto& d = current()) d->ambient->store(on);
    } else
        base::log::warn(kAppLog, "assistant :: failed to persist ambient_enabled: {}", saved.error().message);
}

void DaemonHost::adopt_saved_settings() {
    const auto& d = current();
    if (!d) return;
    // The settings come from the load hook and not from the caller, so they have to be saved
    // before this is called.
    const auto saved = hooks_.load();
    d->adopt_settings(saved);
    base::log::info(kAppLog, "assistant :: settings adopted — ambient={} hourly_call_budget={} daily_cost_budget_usd={}",
                    saved.ambient_enabled, saved.hourly_call_budget, saved.daily_cost_budget_usd);
}

void DaemonHost::follow_folders(std::vector<std::filesystem::path> folders) {
    const auto& d = current();
    // Without a Daemon, also while one is still starting, the folders are dropped and not queued.
    if (!d || !d->watcher) return;
    daemon::start_tile_follower(d->watcher, std::move(folders), [load = hooks_.load] { return load().watch_tiles; });
}

void DaemonHost::adopt_persona(daemon::DraftedPersona persona) {
    // A Daemon still starting adopts it once it is up.
    after_start([persona = std::move(persona)](const std::shared_ptr<daemon::Daemon>& d) {
        if (!d) return;
        // The adoption thread holds no lasting share of the Daemon, so turning it off need not
        // wait for the adoption. Once it is gone, chat lines and view updates are skipped.
        std::weak_ptr<daemon::Daemon> weak = d;
        try {
            std::thread([state = d->persona, weak, persona] {
                base::set_current_thread_name("daemon-adopt-persona");
                const daemon::ChatRecorder record = [weak](daemon::Speaker speaker, std::string body) {
                    if (auto running = weak.lock()) running->record_chat(daemon::new_line(speaker, std::move(body)));
                };
                // Every place that shows the name reads it from the view.
                const daemon::ShowAdopted show = [weak](const std::string& name, std::uint64_t revision) {
                    auto running = weak.lock();
                    if (!running) return;
                    {
                        // Name and revision change under one lock, so a reader who takes it sees
                        // both or neither. The block ends before repaint, which is thus called
                        // without the view's mutex held.
                        std::lock_guard lock(running->view->mutex);
                        running->view->data.persona_name = name;
                        running->view->data.persona_revision = revision;
                    }
                    if (running->repaint) running->repaint();
                };
                daemon::adopt_persona(*state, persona, record, std::chrono::system_clock::now(), show);
            }).detach();
        } catch (const std::system_error& e) {
            base::log::warn("tallowin::app::tabs", "persona :: could not start the adoption: {}", e.what());
        }
    });
}

} // namespace tallowin::app
