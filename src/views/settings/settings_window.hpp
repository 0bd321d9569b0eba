#pragma once
// The settings window: a modal over the application window with a header,
// the four page tabs, the page body in a scroll area, and a footer with the
// settings-file warnings, the notice line and the buttons. It edits only the
// draft; what its buttons ask for is carried out by the caller after drawing.

#include "machines/updates/updates_state.hpp"
#include "views/settings/hub_account.hpp"
#include "settings/daemon_page.hpp"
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
    // The theme the user picked could not be applied: the reason.
    std::optional<std::string> theme_error;
    // What the Daemon page asked of the running app.
    settings::DaemonPageAction daemon_action = settings::DaemonPageAction::None;
    // Where each page tab and button was drawn this frame, by its label.
    struct Drawn {
        std::string label;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::vector<Drawn> drawn;
};

// The [fleet] choices of the account page.
struct FleetChoices {
    bool share = true;
    bool show = true;
    bool brief = false; // detail "brief" (status only) rather than "full"
    friend bool operator==(const FleetChoices&, const FleetChoices&) = default;
};

// What the account page shows of the fleet worker.
struct FleetStatus {
    enum class Link : std::uint8_t { SignedOut, Connecting, Connected, Failed, Other };
    std::string computer_name;
    std::size_t connected = 0;
    Link sharing = Link::Other;
    std::string sharing_message;
    Link watching = Link::Other;
    std::string watching_message;
};

// The phrases of the account page's status note, joined with " · "; empty for none.
[[nodiscard]] std::string fleet_note(const FleetChoices& choices, const FleetStatus& status);

struct Hooks {
    std::optional<std::filesystem::path> config_dir;
    std::function<std::vector<std::string>()> theme_names;
    // Makes the named theme the one in use; the error sentence when it cannot.
    std::function<base::Result<void>(const std::string&)> apply_theme;
    std::function<std::string()> current_theme;
    std::function<void(const std::string&)> open_path;
    // The machine-runtime update status, loaded for the folders in use.
    std::function<machines::UpdatesFields()> machine_status;
    // The fleet choices the page edits in place, the worker's state, and
    // what to do the moment a choice changed (write [fleet], tell the worker).
    FleetChoices* fleet = nullptr;
    std::function<FleetStatus()> fleet_status;
    std::function<void(const FleetChoices& before)> fleet_changed;
    // A path with the home folder written "~".
    std::function<std::string(const std::string&)> tilde_path;
    // The running Daemon, the gateway and the sign-in, copied for this frame.
    std::function<settings::DaemonPageStatus()> daemon_status;
    // The sign-in part of the account page; nothing is drawn without its reader.
    HubAccountHooks hub;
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
[[nodiscard]] std::string machine_status_text(const machines::UpdatesFields& status, std::int64_t now_s);

// One drop-down of "opening things": its closed face and its entries.
struct ProgramChoice {
    std::string face;
    struct Entry {
        std::string label, value;
        bool marked = false;
    };
    std::vector<Entry> entries;
};
// `first` labels the automatic entry (empty value); `found` are the programs
// found on this computer; a stored text found nowhere gets an entry of its own.
[[nodiscard]] ProgramChoice program_choice(const std::string& stored, const std::string& first,
                                           const std::vector<std::string>& found);
// The programs found on PATH, looked for once per process.
[[nodiscard]] const std::vector<std::string>& detected_editors();
[[nodiscard]] const std::vector<std::string>& detected_shells();
// EDITOR, else VISUAL (each trimmed, when not blank), else "xdg-open".
[[nodiscard]] std::string automatic_editor();

// Draws the dimmed backdrop and the window for one frame.
void settings_window(settings::SettingsDraft& draft, const Hooks& hooks, Requests& requests, float display_w,
                     float display_h);

// Keeps where the last drawn item lies, under a label, for the caller.
void note_drawn(Requests& requests, std::string_view label);

// The Daemon's page, "where it thinks" included.
void daemon_page(settings::SettingsDraft& draft, const Hooks& hooks, Requests& requests);

// The account page below the sign-in part.
void account_page(settings::SettingsDraft& draft, const Hooks& hooks);

// The page body of the draft's page.
void settings_pages(settings::SettingsDraft& draft, const Hooks& hooks, Requests& requests);

} // namespace tallowin::settingsview
