#pragma once
// "save" in the settings window: writes the working copy into config.toml in
// one read-modify-write of five steps (theme, [app], [ai] with its role
// tables, [daemon], [machines]) and hands what can take effect at once to the
// running program. A failed write leaves the file as it was and the notice
// names the steps and the reason.

#include "machines/updates/updates_state.hpp"
#include "settings/draft.hpp"

#include "base/error.hpp"
#include "base/toml.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tallowin::settings {

// What the save reads of and changes in the running program.
class RunningApp {
public:
    virtual ~RunningApp() = default;
    [[nodiscard]] virtual const AppConfig& running_config() const = 0;
    // The new [app] settings were written (`written`, the entries the file
    // took): they become the running ones.
    virtual void adopt_app_config(AppConfig next, const toml::table& written) = 0;
    [[nodiscard]] virtual bool daemon_running() const = 0;
    // The new [daemon] settings were written: the tile watcher gets its folders again.
    virtual void daemon_saved() = 0;
};

// A store for API keys kept outside config.toml (the system keychain). A
// failure coded kNoKeyStore means no store answers at all.
inline constexpr std::string_view kNoKeyStore = "no_key_store";
class KeyStore {
public:
    virtual ~KeyStore() = default;
    [[nodiscard]] virtual base::Result<void> store(std::string_view name, std::string_view secret) = 0;
    [[nodiscard]] virtual base::Result<void> erase(std::string_view name) = 0;
};

struct SaveTarget {
    // None: every step that writes fails with "no config dir available".
    std::optional<std::filesystem::path> config_dir;
    machines::UpdatesState* machines = nullptr;
    machines::FolderPair machine_dirs; // the folders `machines` is read for
    // None, or none answers: API keys stay in [ai] (config.toml is kept
    // private to its owner), and the notice says so.
    KeyStore* keys = nullptr;
};

void apply(SettingsDraft& draft, RunningApp& running, const SaveTarget& target);

// The [daemon] fields the window does not edit, from `from`: the on/off
// switch (written when the user turns the Daemon on or off) and the six
// with no control in the window.
void take_unedited_daemon_fields(daemon::DaemonConfig& into, const daemon::DaemonConfig& from);

} // namespace tallowin::settings
