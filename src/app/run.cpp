#include "app/run.hpp"

#include "app/daemon_host.hpp"

#include "app/app.hpp"
#include "app/startup.hpp"
#include "base/log.hpp"
#include "paths.hpp"
#include "platform/termination_signals.hpp"
#include "startup_trace.hpp"
#include "ui/fonts.hpp"

namespace tallowin::app {
namespace {
constexpr const char* kLog = "tallowin";
} // namespace

int run_window(const std::optional<std::string>& theme_flag, const std::optional<std::string>& kestrin_flag) {
    if (kestrin_flag) set_cli_kestrin_folder(*kestrin_flag);
    // Before the window system starts, which would otherwise take SIGTERM for
    // the close button: a signal ends the run as an ordinary exit does, the
    // session saved and no dialog waiting for an answer nobody will give.
    auto exit = std::make_shared<ExitRequest>();
    auto signals = platform::TerminationSignals::install([exit](std::string_view signal) {
        base::log::info(kLog, "window :: {} — saving the session and exiting", signal);
        exit->request();
    });
    if (!signals) base::log::warn(kLog, "window :: {}", signals.error().message);
    install_startup_theme(theme_flag);
    startup_trace::phase("theme loaded");
    fonts::set_cache_folder(paths::cache_dir());
    WindowOptions options = startup_window_options(paths::config_dir());
    startup_trace::phase("folders and window settings read");
    // Taken before the window opens, so a second window says so in its title.
    auto lock = std::make_shared<std::optional<session::InstanceLock>>(session::InstanceLock::take(paths::config_dir()));
    if ((*lock)->second()) options.title = session::kSecondWindowTitle;
    auto result = run_native(
        options,
        [lock](Frame& creation) {
            AppDeps deps;
            deps.session_lock = std::exchange(*lock, std::nullopt);
            deps.config_dir = paths::config_dir();
            deps.data_dir = paths::data_dir();
            deps.services.daemon =
                std::make_shared<DaemonHost>([repainter = creation.repainter()] { repainter->request(); });
            return std::make_unique<App>(creation, std::move(deps));
        },
        exit);
    if (!result) {
        base::log::error(kLog, "window :: {}", result.error().message);
        return 1;
    }
    return 0;
}

} // namespace tallowin::app
