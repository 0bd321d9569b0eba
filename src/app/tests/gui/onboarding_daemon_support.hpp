#pragma once
// A real Daemon behind the application's Daemon service for the onboarding
// and settings tests: its [daemon] table is kept in memory, its folder is a
// temporary one, and whether it may start is up to the test. Declare it
// before the Headless fixture: the App calls it until it is gone. The
// Daemon's tile follower reads the table on a thread of its own that may
// outlive the test, so the table lives in shared state read under a lock;
// the test itself reads and writes `file` on the window thread.

#include "app/daemon_host.hpp"
#include "app/tests/quiet_daemon.hpp"
#include "testing/temp_dir.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace tallowin::app::testing {

struct HostedDaemon {
    explicit HostedDaemon(bool running) {
        file.enabled = running;
        file.data_dir = dir / "daemon";
        file.daemon_md_path = dir / "daemon.md";
        DaemonHostHooks hooks;
        hooks.load = [shared = shared] {
            std::lock_guard lock(shared->mutex);
            return shared->file;
        };
        hooks.save = [shared = shared, path = dir / "config.toml"](
                         const daemon::DaemonConfig& c) -> base::Result<std::filesystem::path> {
            std::lock_guard lock(shared->mutex);
            shared->file = c;
            return path;
        };
        hooks.start = [this](daemon::Repaint repaint, daemon::DaemonConfig config,
                             std::shared_ptr<daemon::Knowledge> memory) -> std::shared_ptr<daemon::Daemon> {
            if (!may_start) return nullptr;
            return start_quiet_daemon(std::move(repaint), std::move(config), true, std::move(memory));
        };
        host = std::make_shared<DaemonHost>([] {}, std::move(hooks));
    }

    // Whether the Daemon came up: a turn-on starts it on a worker, whose end
    // the host takes up (with what waited for it) when asked.
    bool started() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (host->starting() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return host->running();
    }

    struct Shared {
        std::mutex mutex;
        daemon::DaemonConfig file;
    };
    testing_support::TempDir dir{"hosted-daemon"};
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    daemon::DaemonConfig& file = shared->file;
    bool may_start = true;
    std::shared_ptr<DaemonHost> host;
};

} // namespace tallowin::app::testing
