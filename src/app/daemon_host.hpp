#pragma once
// The running Daemon as the application holds it: started with the window,
// turned on and off mid-session, and the [daemon] switches written back to
// config.toml so the next start does the same.

#include "app/services.hpp"
#include "base/error.hpp"
#include "daemon/daemon.hpp"

#include <functional>
#include <memory>

namespace tallowin::app {

// Where the host reads and writes [daemon] and how it starts the Daemon; tests replace them.
struct DaemonHostHooks {
    std::function<daemon::DaemonConfig()> load = [] { return daemon::DaemonConfig::load(); };
    std::function<base::Result<std::filesystem::path>(const daemon::DaemonConfig&)> save =
        [](const daemon::DaemonConfig& c) { return c.save(); };
    // Starts with the settings in hand, so a switch the file could not keep still holds.
    std::function<std::shared_ptr<daemon::Daemon>(daemon::Repaint, daemon::DaemonConfig)> start =
        [](daemon::Repaint repaint, daemon::DaemonConfig config) {
            daemon::StartOptions options;
            options.load_config = [config = std::move(config)] { return config; };
            return daemon::Daemon::start(std::move(repaint), std::move(options));
        };
};

class DaemonHost final : public DaemonService {
  public:
    using Hooks = DaemonHostHooks;

    // Starts the Daemon at once when [daemon] enables it.
    explicit DaemonHost(daemon::Repaint repaint) : DaemonHost(std::move(repaint), Hooks{}) {}
    DaemonHost(daemon::Repaint repaint, Hooks hooks);

    [[nodiscard]] bool running() const override { return daemon_ != nullptr; }
    // On: saves enabled = true when the file says otherwise (a failed save is
    // logged and the Daemon starts anyway), then starts it; true when it runs.
    // Off: saves enabled = false when needed and lets the Daemon go.
    bool set_enabled(bool on) override;
    void reflect_now() override;
    [[nodiscard]] std::filesystem::path identity_file() const override;
    [[nodiscard]] std::filesystem::path folder() const override;
    void follow_folders(std::vector<std::filesystem::path> folders) override;
    [[nodiscard]] std::shared_ptr<daemon::Daemon> instance() const override { return daemon_; }

    // Writes ambient_enabled only when it differs from the file.
    void persist_ambient(bool on);
    [[nodiscard]] const std::shared_ptr<daemon::Daemon>& daemon() const { return daemon_; }

  private:
    daemon::Repaint repaint_;
    Hooks hooks_;
    std::shared_ptr<daemon::Daemon> daemon_;
};

} // namespace tallowin::app
