#pragma once
// The settings window: a modal over the application window with a header,
// the four page tabs, the page body in a scroll area, and a footer with the
// settings-file warnings, the notice line and the buttons. It edits only the
// draft; what its buttons ask for is carried out by the caller after drawing.

#include "machines/vortel_updates.hpp"
#include "settings/draft.hpp"

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::settingsview {

// What the user asked for this frame; all false at the start of every frame.
struct Requests {
    bool save = false;
    bool cancel = false;
    bool reset = false;
    // Where each page tab and button was drawn this frame, by its label.
    struct Drawn {
        std::string label;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::vector<Drawn> drawn;
};

struct Hooks {
    std::optional<std::filesystem::path> config_dir;
    std::function<std::vector<std::string>()> theme_names;
    // Makes the named theme the one in use; the error sentence when it cannot.
    std::function<base::Result<void>(const std::string&)> apply_theme;
    std::function<std::string()> current_theme;
    std::function<void(const std::string&)> open_path;
    // The machine-runtime update status, loaded for the folders in use.
    std::function<machines::UpdateStatusFields()> machine_status;
    // A path with the home folder written "~".
    std::function<std::string(const std::string&)> tilde_path;
};

struct WindowSize {
    float w = 0, h = 0;
};
// The application window's size less 24 each way, within 240 × 160 and 660 × 560.
[[nodiscard]] WindowSize window_size(float app_w, float app_h);

// The danger line about config.toml, when it cannot be used this run.
[[nodiscard]] std::optional<std::string> settings_file_warning(const std::optional<std::filesystem::path>& config_dir);

// "#rrggbb", lower-case digits.
[[nodiscard]] std::string accent_text(int r, int g, int b);

// How long ago `then` was, in words ("just now", "5 min ago", "a day ago").
[[nodiscard]] std::string ago_text(std::int64_t now_s, std::int64_t then_s);
// The one line about the machine runtime on the machines page.
[[nodiscard]] std::string machine_status_text(const machines::UpdateStatusFields& status, std::int64_t now_s);

// Draws the dimmed backdrop and the window for one frame.
void settings_window(settings::SettingsDraft& draft, const Hooks& hooks, Requests& requests, float display_w,
                     float display_h);

// The page body of the draft's page.
void settings_pages(settings::SettingsDraft& draft, const Hooks& hooks);

} // namespace tallowin::settingsview
