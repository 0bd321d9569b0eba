#include "app/daemon_host.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "daemon/tools/tile_watcher.hpp"

#include <chrono>
#include <system_error>
#include <thread>

namespace tallowin::app {
namespace {
constexpr std::string_view kLog = "tallowin::app";
}

DaemonHost::DaemonHost(daemon::Repaint repaint, Hooks hooks)
    : repaint_(std::move(repaint)), hooks_(std::move(hooks)), daemon_(hooks_.start(repaint_, hooks_.load())) {}

DaemonHost::DaemonHost(daemon::Repaint repaint, Hooks hooks, InBackground)
    : repaint_(std::move(repaint)), hooks_(std::move(hooks)) {
    starting_ = std::async(std::launch::async, [start = hooks_.start, load = hooks_.load, repaint = repaint_] {
        base::set_current_thread_name("daemon-start");
        auto started = start(repaint, load());
        // The window takes it up on its next frame.
        if (repaint) repaint();
        return started;
    });
}

const std::shared_ptr<daemon::Daemon>& DaemonHost::current() const {
    if (starting_.valid() && starting_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        daemon_ = starting_.get();
    return daemon_;
}

bool DaemonHost::starting() const {
    return starting_.valid() && starting_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void DaemonHost::settle() {
    if (starting_.valid()) daemon_ = starting_.get();
}

bool DaemonHost::set_enabled(bool on) {
    settle();
    const bool was_running = current() != nullptr;
    auto config = hooks_.load();
    if (on) {
        if (was_running) return true;
        if (!config.enabled) {
            config.enabled = true;
            if (auto saved = hooks_.save(config); !saved)
                base::log::warn(kLog, "assistant :: failed to persist [daemon] enabled=true: {}",
                                saved.error().message);
        }
        daemon_ = hooks_.start(repaint_, std::move(config));
        return daemon_ != nullptr;
    }
    if (config.enabled) {
        config.enabled = false;
        if (auto saved = hooks_.save(config); !saved)
            base::log::warn(kLog, "daemon :: could not save [daemon] enabled = false: {}", saved.error().message);
    }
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
    if (config.ambient_enabled == on) return;
    config.ambient_enabled = on;
    if (auto saved = hooks_.save(config); saved)
        base::log::info(kLog, "assistant :: ambient triggers {}", on ? "enabled" : "disabled");
    else
        base::log::warn(kLog, "assistant :: failed to persist ambient_enabled: {}", saved.error().message);
}

void DaemonHost::follow_folders(std::vector<std::filesystem::path> folders) {
    const auto& d = current();
    if (!d || !d->watcher) return;
    daemon::start_tile_follower(d->watcher, std::move(folders), [load = hooks_.load] { return load().watch_tiles; });
}

void DaemonHost::adopt_persona(daemon::DraftedPersona persona) {
    const auto& d = current();
    if (!d) return;
    std::weak_ptr<daemon::Daemon> weak = d;
    try {
        std::thread([state = d->persona, weak, persona = std::move(persona)] {
            base::set_current_thread_name("daemon-adopt-persona");
            const daemon::ChatRecorder record = [weak](daemon::Speaker speaker, std::string body) {
                if (auto running = weak.lock()) running->record_chat(daemon::new_line(speaker, std::move(body)));
            };
            // Every place that shows the name reads it from the view.
            const daemon::ShowAdopted show = [weak](const std::string& name, std::uint64_t revision) {
                auto running = weak.lock();
                if (!running) return;
                {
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
}

} // namespace tallowin::app
