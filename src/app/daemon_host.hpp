#pragma once
// The running Daemon as the application holds it: started while the window opens,
// turned on and off mid-session, and the [daemon] switches written back to
// config.toml so the next start does the same.

#include "app/services.hpp"
#include "base/error.hpp"
#include "daemon/daemon.hpp"

#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace tallowin::app {

// The real start: the settings given, [torvane].pat looked at for what the
// memory's log line says, and the memories kept since the first start.
[[nodiscard]] std::shared_ptr<daemon::Daemon> start_daemon(daemon::Repaint repaint, daemon::DaemonConfig config,
                                                           std::shared_ptr<daemon::Knowledge> memory);

// Where the host reads and writes [daemon] and how it starts the Daemon; tests replace them.
struct DaemonHostHooks {
    std::function<daemon::DaemonConfig()> load = [] { return daemon::DaemonConfig::load(); };
    std::function<base::Result<std::filesystem::path>(const daemon::DaemonConfig&)> save =
        [](const daemon::DaemonConfig& c) { return c.save(); };
    // Starts with the settings in hand, so a switch the file could not keep
    // still holds, and with the memories of an earlier start (none at first).
    std::function<std::shared_ptr<daemon::Daemon>(daemon::Repaint, daemon::DaemonConfig,
                                                  std::shared_ptr<daemon::Knowledge>)>
        start = start_daemon;
    // Another window holds the session lock, and with it the Daemon's folder:
    // this one starts none, so two never write the same files or spend twice.
    bool second_window = false;
};

// What a second window's Daemon tile and log say instead of a Daemon.
inline constexpr std::string_view kSecondWindowDaemon =
    "This is a second window: the Daemon runs in the first Tallowin window, which holds its folder. "
    "Talk to it there.";

class DaemonHost final : public DaemonService {
  public:
    using Hooks = DaemonHostHooks;

    // Starts the Daemon at once when [daemon] enables it.
    explicit DaemonHost(daemon::Repaint repaint) : DaemonHost(std::move(repaint), Hooks{}) {}
    DaemonHost(daemon::Repaint repaint, Hooks hooks);
    // Starts it on a worker instead, so that it comes up while the window
    // opens: until it is up the host answers as for a Daemon that is off, and
    // `starting` says so. The worker asks for a frame when it is done.
    struct InBackground {};
    DaemonHost(daemon::Repaint repaint, Hooks hooks, InBackground);

    [[nodiscard]] bool running() const override { return current() != nullptr; }
    [[nodiscard]] bool starting() const override;
    // On: saves enabled = true when the file says otherwise (a failed save is
    // logged and the Daemon starts anyway), then starts it on a worker, as
    // the window opens it; true when it runs or is starting.
    // Off: saves enabled = false when needed and lets the Daemon go.
    bool set_enabled(bool on) override;
    void after_start(std::function<void(const std::shared_ptr<daemon::Daemon>&)> action) override;
    void reflect_now() override;
    [[nodiscard]] std::filesystem::path identity_file() const override;
    [[nodiscard]] std::filesystem::path folder() const override;
    void follow_folders(std::vector<std::filesystem::path> folders) override;
    void adopt_persona(daemon::DraftedPersona persona) override;
    [[nodiscard]] std::optional<DaemonGlimpse> glimpse() const override;
    [[nodiscard]] std::shared_ptr<daemon::Daemon> handle() const override { return current(); }
    [[nodiscard]] std::optional<std::string> absent_note() const override;

    void adopt_saved_settings() override;
    // Writes ambient_enabled only when it differs from the file.
    void persist_ambient(bool on) override;
    [[nodiscard]] const std::shared_ptr<daemon::Daemon>& daemon() const { return current(); }

  private:
    // The Daemon, once a start on the worker has ended; never waits (window thread only).
    const std::shared_ptr<daemon::Daemon>& current() const;
    // Waits for a start on the worker, before the Daemon is switched.
    void settle();
    void start_on_worker(daemon::DaemonConfig config);
    // Takes up what the worker started, with what waited for it.
    void take_started() const;

    daemon::Repaint repaint_;
    Hooks hooks_;
    mutable std::shared_ptr<daemon::Daemon> daemon_;
    // The memories and reflections of this session: they outlive each
    // Daemon and last until the program closes.
    mutable std::shared_ptr<daemon::Knowledge> memory_;
    // A second window's Daemon was asked for (by [daemon] enabled or the user).
    bool wanted_elsewhere_ = false;
    // Waits for the worker when dropped unasked.
    mutable std::future<std::shared_ptr<daemon::Daemon>> starting_;
    // The start on the worker was the user's mid-session turn-on, which its end reports.
    mutable bool turned_on_ = false;
    // The start on the worker is of a Daemon [daemon] enables.
    bool coming_up_ = false;
    // What waits for the start on the worker to end.
    mutable std::vector<std::function<void(const std::shared_ptr<daemon::Daemon>&)>> after_start_;
};

} // namespace tallowin::app
