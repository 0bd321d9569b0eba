#include "app/daemon_host.hpp"

#include "base/log.hpp"
#include "daemon/tools/tile_watcher.hpp"

namespace tallowin::app {
namespace {
constexpr std::string_view kLog = "tallowin::app";
}

DaemonHost::DaemonHost(daemon::Repaint repaint, Hooks hooks)
    : repaint_(std::move(repaint)), hooks_(std::move(hooks)), daemon_(hooks_.start(repaint_, hooks_.load())) {}

bool DaemonHost::set_enabled(bool on) {
    auto config = hooks_.load();
    if (on) {
        if (daemon_) return true;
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
    if (daemon_) daemon_->reflect_now();
}

std::filesystem::path DaemonHost::identity_file() const {
    return daemon_ ? daemon_->config.daemon_md_path : hooks_.load().daemon_md_path;
}

std::filesystem::path DaemonHost::folder() const {
    return daemon_ ? daemon_->config.data_dir : hooks_.load().data_dir;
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
    if (!daemon_ || !daemon_->watcher) return;
    daemon::start_tile_follower(daemon_->watcher, std::move(folders), [load = hooks_.load] { return load().watch_tiles; });
}

} // namespace tallowin::app
