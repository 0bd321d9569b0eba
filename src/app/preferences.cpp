// Saving the [app] table.

#include "app/preferences.hpp"

#include "config.hpp"

#include "base/toml.hpp"

namespace tallowin::app {

base::Result<void> Preferences::save_config() {
    if (!config_dir) return base::fail("no config dir available");
    const toml::table changes = written ? config::changed_entries(*written, config.to_table()) : config.to_table();
    if (changes.empty()) return {};
    auto saved = AppConfig::save_changes_to(*config_dir / "config.toml", changes);
    if (!saved) return std::unexpected(saved.error());
    record_written(changes);
    return {};
}

void Preferences::record_written(const toml::table& entries) {
    auto next = std::make_shared<toml::table>(written ? *written : toml::table{});
    for (auto&& [key, value] : entries) next->insert_or_assign(key, value);
    written = std::move(next);
}

void Preferences::take_as_written(std::initializer_list<std::string_view> keys) {
    const toml::table now = config.to_table();
    toml::table entries;
    for (const auto key : keys)
        if (const toml::node* value = now.get(key)) entries.insert(key, *value);
    record_written(entries);
}

} // namespace tallowin::app
