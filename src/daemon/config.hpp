#pragma once
// The [daemon] table of config.toml as a plain value. Never cached: every
// user loads it afresh. Loading never fails; whatever cannot be read keeps
// its default. Saving writes the settings the program owns into the table
// and leaves the user's other keys in it alone.

#include "base/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toml {
inline namespace v3 {
class table;
}
} // namespace toml

namespace tallowin::daemon {

// The names the file watcher drops unless told otherwise; always kept.
[[nodiscard]] const std::vector<std::string>& builtin_watch_ignore();

struct DaemonConfig {
    bool enabled = false;
    bool ambient_enabled = false;
    std::optional<std::string> brain_provider;
    std::optional<std::string> brain_model;
    std::string gate_provider;
    std::string gate_model;
    std::string gate_endpoint;
    std::chrono::milliseconds gate_timeout{20'000};
    std::uint64_t heartbeat_min = 20;
    std::uint32_t respond_max_tokens = 8192;
    std::uint32_t reflect_max_tokens = 8192;
    std::uint64_t reflect_cadence_min = 60;
    float temperature = 0.6f;
    std::uint64_t respond_timeout_secs = 240;
    std::uint64_t reflect_timeout_secs = 300;
    std::uint32_t hourly_call_budget = 20; // 0: no hourly cap
    double daily_cost_budget_usd = 5.0;    // 0: no daily cap
    std::uint64_t scrollback_lines = 120;
    bool destructive_gate_enabled = true;
    bool escalation_enabled = true;
    std::vector<std::filesystem::path> extra_protected_paths;
    bool watch_tiles = true;
    std::vector<std::filesystem::path> watch_paths;
    std::vector<std::string> watch_ignore = builtin_watch_ignore();
    std::uint64_t watch_debounce_ms = 800;
    std::uint64_t watch_summary_threshold = 8;
    std::uint32_t compaction_budget_tokens = 16'000;
    std::uint64_t compaction_keep_tail = 12;
    std::string knowledge_store = "tallowin-memories";
    float memory_salience_floor = 0.35f;
    std::optional<std::string> bedrock_region;
    // Derived, never read from the file.
    std::filesystem::path data_dir;
    std::filesystem::path daemon_md_path;

    // The switches an environment variable set for this run, as (from the
    // variable, from the file or the default). A save writes the file's value
    // while the switch still holds the variable's, so a one-run override
    // never becomes permanent; `choose_*` records a deliberate change.
    struct EnvShadow {
        std::optional<std::pair<bool, bool>> enabled;
        std::optional<std::pair<bool, bool>> ambient_enabled;
        friend bool operator==(const EnvShadow&, const EnvShadow&) = default;
    } env_shadow;

    // The switch as config.toml holds it (or would, without the variable).
    [[nodiscard]] bool stored_enabled() const;
    [[nodiscard]] bool stored_ambient() const;
    // The user chose the switch: it is theirs to keep, whatever the variable said.
    void choose_enabled(bool on);
    void choose_ambient(bool on);

    // The defaults, with the paths derived from the Daemon folder and the
    // configuration folder (daemon.md beside config.toml, else in the Daemon folder).
    [[nodiscard]] static DaemonConfig defaults();
    [[nodiscard]] static DaemonConfig defaults_for(const std::optional<std::filesystem::path>& config_dir);

    // Defaults, then [daemon] of config.toml, then the environment switches.
    [[nodiscard]] static DaemonConfig load();
    [[nodiscard]] static DaemonConfig load_from(const std::optional<std::filesystem::path>& config_dir);
    // The same from a settings document already read from that folder.
    [[nodiscard]] static DaemonConfig from_document(const toml::table& doc,
                                                    const std::optional<std::filesystem::path>& config_dir);

    // The 24 keys the program owns, as the file holds them.
    [[nodiscard]] toml::table to_table() const;
    // Merges to_table() into [daemon] of config.toml and drops the old path
    // keys; fails with the section writer's sentence, which the caller logs.
    [[nodiscard]] base::Result<std::filesystem::path> save() const;
    [[nodiscard]] base::Result<std::filesystem::path> save_to(const std::filesystem::path& file) const;
    // What save() does, on a settings document in hand.
    void merge_into(toml::table& doc) const;
    // Writes only `changes` (config::changed_entries of two to_table()s) into
    // [daemon]; every other key stays as the file has it.
    static void merge_changes(toml::table& doc, const toml::table& changes);

    friend bool operator==(const DaemonConfig&, const DaemonConfig&) = default;
};

// "~/x" becomes the home folder joined with "x"; anything else (a lone "~",
// "~user", no home folder) is the text as written.
[[nodiscard]] std::filesystem::path expand_home_path(std::string_view text);
[[nodiscard]] std::filesystem::path expand_home_path(std::string_view text,
                                                     const std::optional<std::filesystem::path>& home);

} // namespace tallowin::daemon
