#include "app/run.hpp"

#include "app/app.hpp"
#include "app/startup.hpp"
#include "base/log.hpp"
#include "paths.hpp"

namespace tallowin::app {

int run_window(const std::optional<std::string>& theme_flag, const std::optional<std::string>& kestrin_flag) {
    if (kestrin_flag) set_cli_kestrin_folder(*kestrin_flag);
    install_startup_theme(theme_flag);
    WindowOptions options = startup_window_options();
    // Taken before the window opens, so a second window says so in its title.
    auto lock = std::make_shared<std::optional<session::InstanceLock>>(session::InstanceLock::take(paths::config_dir()));
    if ((*lock)->second()) options.title = session::kSecondWindowTitle;
    auto result = run_native(options, [lock](Frame& creation) {
        AppDeps deps;
        deps.session_lock = std::exchange(*lock, std::nullopt);
        deps.config_dir = paths::config_dir();
        deps.data_dir = paths::data_dir();
        return std::make_unique<App>(creation, std::move(deps));
    });
    if (!result) {
        base::log::error("tallowin", "window :: {}", result.error().message);
        return 1;
    }
    return 0;
}

} // namespace tallowin::app
