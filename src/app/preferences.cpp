// Saving the [app] table.

#include "app/preferences.hpp"

namespace tallowin::app {

base::Result<void> Preferences::save_config() const {
    if (!config_dir) return base::fail("no config dir available");
    auto saved = config.save_to(*config_dir / "config.toml");
    if (!saved) return std::unexpected(saved.error());
    return {};
}

} // namespace tallowin::app
