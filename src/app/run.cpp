// The start-up sequence after the logger, then the run loop until the window closes.

#include "app/run.hpp"
#include "app/log_targets.hpp"

#include "app/daemon_host.hpp"

#include "app/app.hpp"
#include "app/startup.hpp"
#include "base/log.hpp"
#include "machines/leaving_drivers.hpp"
#include "paths.hpp"
#include "platform/termination_signals.hpp"
#include "startup_trace.hpp"
#include "ui/fonts.hpp"
#include "ui/gl_programs.hpp"
#include "ui/video_start.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace tallowin::app {
namespace {

// The window's repainter for what starts before the window: asks made before it
// exists are dropped, as the first frame draws everything anyway.
class LateRepainter {
public:
    void set(std::shared_ptr<Repainter> repainter) {
        const std::lock_guard lock(mutex_);
        repainter_ = std::move(repainter);
    }
    void request() {
        const std::lock_guard lock(mutex_);
        if (repainter_) repainter_->request();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<Repainter> repainter_;
};
} // namespace

int run_window(const std::optional<std::string>& theme_flag, const std::optional<std::string>& kestrin_flag) {
    if (kestrin_flag) set_cli_kestrin_folder(*kestrin_flag);
    // Before the window system starts, which would otherwise take SIGTERM for
    // the close button: a signal ends the run as an ordinary exit does, the
    // session saved and no dialog waiting for an answer nobody will give.
    auto exit = std::make_shared<ExitRequest>();
    auto signals = platform::TerminationSignals::install([exit](std::string_view signal) {
        base::log::info(kRootLog, "window :: {} — saving the session and exiting", signal);
        exit->request();
    });
    if (!signals) base::log::warn(kRootLog, "window :: {}", signals.error().message);
    // As early as can be, as loading the GL driver takes longer than everything else
    // before the window; after the signal handlers, which SDL leaves in place when it
    // finds them, and after what sets the driver's environment (setenv races its reads).
    auto video = VideoStart::begin(paths::cache_dir());
    install_startup_theme(theme_flag);
    startup_trace::phase("theme loaded");
    fonts::set_cache_folder(paths::cache_dir());
    gl_programs::set_cache_folder(paths::cache_dir());
    // Baked (or loaded) on a worker while the driver loads and the window opens.
    fonts::bake_in_background();
    WindowOptions options = startup_window_options(paths::config_dir(), [&video](const ScreenRect& strip) {
        return video->on_any_display(strip.left, strip.top, strip.right, strip.bottom);
    });
    options.video = std::move(video);
    startup_trace::phase("folders and window settings read");
    // Taken before the window opens, so a second window says so in its title.
    auto lock = std::make_shared<std::optional<session::InstanceLock>>(session::InstanceLock::take(paths::config_dir()));
    if ((*lock)->second()) options.title = session::kSecondWindowTitle;
    // The Daemon comes up while the window opens rather than before its first frame.
    auto daemon_repainter = std::make_shared<LateRepainter>();
    // Held here until the application takes it, so that it goes with the application as before.
    DaemonHostHooks daemon_hooks;
    daemon_hooks.second_window = (*lock)->second();
    auto daemon = std::make_shared<std::shared_ptr<DaemonHost>>(std::make_shared<DaemonHost>(
        [daemon_repainter] { daemon_repainter->request(); }, std::move(daemon_hooks), DaemonHost::InBackground{}));
    auto result = run_native(
        std::move(options),
        [lock, daemon, daemon_repainter](Frame& creation) {
            AppDeps deps;
            deps.session_lock = std::exchange(*lock, std::nullopt);
            deps.config_dir = paths::config_dir();
            deps.data_dir = paths::data_dir();
            deps.kestrin_host = true;
            // The hub the application boots, not a stand-in.
            deps.services.hub = nullptr;
            daemon_repainter->set(creation.repainter());
            deps.services.daemon = std::exchange(*daemon, nullptr);
            return std::make_unique<App>(creation, std::move(deps));
        },
        exit);
    const int status = result ? 0 : 1;
    if (!result) base::log::error(kRootLog, "window :: {}", result.error().message);
    // Closed tiles stopped their machines' calls; a driver still inside a
    // host call after this is left behind, its disk as last flushed (a torn
    // flush is cut off at the next start).
    if (!machines::wait_for_drivers(std::chrono::seconds(1))) {
        base::log::warn(kRootLog, "window :: a local machine was still stopping; quitting without it");
        std::_Exit(status);
    }
    return status;
}

} // namespace tallowin::app
