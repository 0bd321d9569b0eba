#pragma once
// The [app] section of config.toml: thirty settings of the window, its panels
// and tiles, the shells and editor it starts, machines, and the Daemon's face.
// Read once per run (defaults, file, check, environment) and written whole.

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace toml {
inline namespace v3 {
class table;
}
} // namespace toml

namespace tallowin {

struct AppConfig {
    float font_size = 16.0f;
    std::uint64_t idle_after_min = 15;
    std::uint64_t sidebar_threshold = 8;
    std::uint64_t bell_flash_ms = 450;
    bool command_bar = true;
    std::string accent_color = "#4ddcdc";
    bool wispet_unlocked = false;
    bool wispet_active = false;
    std::string avatar_mode = "zeln";
    std::string deck_preset = "ops";
    bool onboarded = false;
    std::string editor;
    std::string shell;
    std::string machine_image;
    std::string machine_sites;
    bool face_floats = true;
    bool agents_panel = true;
    float face_size = 144.0f;
    bool tabs_collapsed = false;
    float tabs_width = 200.0f;
    bool agents_collapsed = false;
    float agents_width = 300.0f;
    std::uint64_t reopen_window_min = 5;
    bool activity_panel = true;
    bool metrics_panel = true;
    float dock_width = 340.0f;
    bool dock_collapsed = false;
    bool restore_scrollback = true;
    std::uint64_t scrollback_lines = 2000;
    std::string resume_agents = "run";

    // Which of the start-up forms of the side panels and the command bar the
    // file named: one it leaves out follows the window's size at the first frame.
    struct Named {
        bool agents_collapsed = false, dock_collapsed = false, command_bar = false;
    } named;

    // Values an environment variable replaced for this run, with the value the
    // file (or the default) had: a save writes the latter back unless the
    // setting was changed in the running program, so a one-run override never
    // becomes permanent.
    struct EnvShadow {
        std::optional<std::pair<float, float>> font_size;                 // (from env, from file)
        std::optional<std::pair<std::uint64_t, std::uint64_t>> idle_after_min;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> sidebar_threshold;
        std::optional<std::pair<std::string, std::string>> accent_color;
    } env_shadow;

    // The `machine_sites` entry the file held (or the default, when the file
    // could not be read) when the start-up check emptied the setting for this
    // run: a save writes it back while the setting is still empty, so one
    // broken start does not leave machines without sites for good.
    std::shared_ptr<const toml::table> sites_before_check;

    AppConfig();

    // The settings for this run from paths::config_dir().
    [[nodiscard]] static AppConfig load();
    // The same from a given configuration folder (none: defaults and environment).
    [[nodiscard]] static AppConfig load_from(const std::optional<std::filesystem::path>& config_dir);

    // Writes the thirty keys into [app], keeping any other key there; returns config.toml's path.
    [[nodiscard]] base::Result<std::filesystem::path> save() const;
    [[nodiscard]] base::Result<std::filesystem::path> save_to(const std::filesystem::path& file) const;
    // The thirty keys as the file holds them.
    [[nodiscard]] toml::table to_table() const;
    // What save() does, on a settings document in hand.
    void merge_into(toml::table& doc) const;

    // Writes only `changes` (config::changed_entries of two to_table()s) into
    // [app]; every other key stays as the file has it. A retired key goes
    // only with the key that replaces it.
    static void merge_changes(toml::table& doc, const toml::table& changes);
    [[nodiscard]] static base::Result<std::filesystem::path> save_changes_to(const std::filesystem::path& file,
                                                                             const toml::table& changes);
};

// "type" or "ask" → "type"; "off", "no", "false", "never" → "off"; else "run"
// (after trimming and lower-casing ASCII letters).
[[nodiscard]] std::string map_resume_agents(std::string_view text);

} // namespace tallowin
