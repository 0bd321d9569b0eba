// Reading the start-up settings: [app] with its overrides, the deck preset, [fleet].

#include "app/app_settings.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include "config.hpp"
#include "platform/shell.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tallowin::app {
namespace {

// Builds the program's start-up settings from config.toml, falling back to defaults where the file
// or a value gives nothing usable. The loader checks the file first, then loads the application
// table, sets the platform's shell override from it and derives the deck preset and fleet values.
// Words from the file go through one trimming and lower-casing step before they are compared, so
// case and outer spaces don't matter.
std::string lowered(std::string_view text) {
    std::string out(base::trim(text));
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::uint8_t deck_preset_index(std::string_view name) {
    const std::string word = lowered(name);
    if (word == "even") return 2;
    if (word == "focus") return 1;
    return 0;
}

// Each value is taken on its own: one that is missing or of another type leaves that field's
// default and the others still apply.
FleetSettings read_fleet(const std::optional<std::filesystem::path>& config_dir) {
    FleetSettings fleet;
    if (!config_dir) return fleet;
    auto doc = config::read_document(*config_dir / "config.toml");
    if (!doc) return fleet;
    const auto* table = doc->get_as<toml::table>("fleet");
    if (!table) return fleet;
    if (auto share = (*table)["share"].value_exact<bool>()) fleet.share = *share;
    if (auto show = (*table)["show"].value_exact<bool>()) fleet.show = *show;
    // " Brief " gives true; another string, such as "full", gives false.
    if (auto detail = (*table)["detail"].value_exact<std::string>()) fleet.brief = lowered(*detail) == "brief";
    return fleet;
}

StartupSettings load_startup_settings(const std::optional<std::filesystem::path>& config_dir) {
    // Said once, now, rather than first when a save is refused.
    std::optional<std::string> file_problem;
    if (config_dir)
        if (const auto file = *config_dir / "config.toml"; auto problem = config::check_file(file)) {
            // A problem does not stop the start: the sentence is logged here and also returned in
            // `file_problem`.
            file_problem = fmt::format("the settings file {} {}: until it is fixed, tallowin runs on its defaults, "
                                       "local machines reach no sites, and nothing is saved to it",
                                       file.string(), *problem);
            base::log::warn("tallowin::config", "config: {}", *file_problem);
        }
    StartupSettings s{AppConfig::load_from(config_dir), 0, {}, std::move(file_problem)};
    platform::set_shell_override(s.config.shell);
    s.deck_preset = deck_preset_index(s.config.deck_preset);
    s.fleet = read_fleet(config_dir);
    return s;
}

} // namespace tallowin::app
