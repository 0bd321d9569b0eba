/*
 * Turns the [daemon] table of a settings document into a DaemonConfig and back. Loading works in
 * layers: defaults_for() gives the start values and derived paths, read_table() overwrites the
 * fields whose keys are usable, and apply_environment() comes last, so that the two switch
 * variables win and can remember the value they covered. A file that cannot be read or parsed
 * takes the same path as an empty table. Saving runs the other way: to_table() builds the owned
 * keys, and the section writer merges them into [daemon], given the retired keys to drop and the
 * defaults to leave out.
 */
#include "daemon/config.hpp"

#include <config.hpp> // config.toml helpers; the quoted form would find this folder's
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include "env_shadow.hpp"
#include "paths.hpp"
#include "platform/helpers.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kConfigLog = "tallowin::daemon::config";
using config::persistent;

// Keys that once named the Daemon's files; the paths are derived now.
constexpr std::array<std::string_view, 3> kRetiredPathKeys{"data_dir", "daemon_md_path", "tarnix_md_path"};

// A variable that is still looked for just to tell the user where its setting lives now. The name
// is listed without the TALLOWIN_ prefix, which the warning in apply_environment() puts in front;
// the replacement is shown as written.
struct RetiredVariable {
    std::string_view name;
    std::string_view replacement;
};
constexpr std::array<RetiredVariable, 5> kRetiredVariables{{
    {"DAEMON_BRAIN_PROVIDER", "TALLOWIN_BRAIN_PROVIDER"},
    {"DAEMON_BRAIN_MODEL", "TALLOWIN_BRAIN_MODEL"},
    {"DAEMON_GATE_PROVIDER", "TALLOWIN_GATE_PROVIDER"},
    {"DAEMON_GATE_MODEL", "TALLOWIN_GATE_MODEL"},
    {"DAEMON_BEDROCK_REGION", "AWS_REGION"},
}};

constexpr std::uint64_t kMaxScrollbackLines = 5000;

// Clamps before the cast, because a bare cast would wrap: 4294967297 would become 1 and -1 would
// become 4294967295. Here they give 4294967295 and 0.
std::uint32_t saturate_u32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}
// The floor must not be negative, or a negative result would turn into a huge unsigned number.
// With a floor of 10, both -5 and 3 give 10, and 240 stays 240.
std::uint64_t at_least(std::int64_t v, std::int64_t floor) { return static_cast<std::uint64_t>(std::max(v, floor)); }

// The reader of one table: each helper applies a key only when it is there
// with the right TOML type; anything else leaves the field alone.
struct TableReader {
    const toml::table& table;

    // value_exact does not convert between TOML types, so a missing key and a key of another type
    // both give nullopt. For example, temperature = 1 is an integer, so get<double> finds nothing
    // and the default 0.6 stays, while temperature = 1.0 is taken.
    template <class T> [[nodiscard]] std::optional<T> get(std::string_view key) const {
        const toml::node* node = table.get(key);
        if (!node) return std::nullopt;
        return node->value_exact<T>();
    }
    void flag(std::string_view key, bool& out) const {
        if (auto v = get<bool>(key)) out = *v;
    }
    // The rule runs just for a value that was found, so a limit written inside it does not touch
    // the default.
    template <class Rule> void integer(std::string_view key, Rule&& rule) const {
        if (auto v = get<std::int64_t>(key)) rule(*v);
    }
    template <class Rule> void real(std::string_view key, Rule&& rule) const {
        if (auto v = get<double>(key)) rule(*v);
    }
    template <class Rule> void text(std::string_view key, Rule&& rule) const {
        if (auto v = get<std::string>(key)) rule(std::move(*v));
    }
    // An array replaces the whole list, so watch_paths = [] empties it, while a value that is not
    // an array leaves the list as it was. Items that are not strings are passed over and the rest
    // still count.
    void paths(std::string_view key, std::vector<fs::path>& out) const {
        const auto* items = table.get_as<toml::array>(key);
        if (!items) return;
        out.clear();
        for (const auto& item : *items)
            if (auto s = item.value_exact<std::string>()) out.push_back(expand_home_path(*s));
    }
};

// Expects c to hold the defaults already. Limits are applied here, as values are read; code that
// sets a field directly bypasses them.
void read_table(const toml::table& t, DaemonConfig& c) {
    TableReader r{t};
    r.flag("enabled", c.enabled);
    r.flag("ambient_enabled", c.ambient_enabled);
    r.text("provider", [&](std::string v) { c.brain_provider = std::move(v); });
    r.text("model", [&](std::string v) { c.brain_model = std::move(v); });
    // Read after "provider" and "model", so when a table has both spellings the brain_ key wins.
    r.text("brain_provider", [&](std::string v) { c.brain_provider = std::move(v); });
    r.text("brain_model", [&](std::string v) { c.brain_model = std::move(v); });
    r.text("gate_provider", [&](std::string v) { c.gate_provider = std::move(v); });
    r.text("gate_model", [&](std::string v) { c.gate_model = std::move(v); });
    r.text("gate_endpoint", [&](std::string v) { c.gate_endpoint = std::move(v); });
    // Anything under a second is raised to one: 200 gives 1000 ms.
    r.integer("gate_timeout_ms",
              [&](std::int64_t v) { c.gate_timeout = std::chrono::milliseconds(std::max<std::int64_t>(v, 1000)); });
    r.integer("heartbeat_min", [&](std::int64_t v) { c.heartbeat_min = at_least(v, 0); });
    r.integer("respond_max_tokens", [&](std::int64_t v) { c.respond_max_tokens = saturate_u32(v); });
    r.integer("reflect_max_tokens", [&](std::int64_t v) { c.reflect_max_tokens = saturate_u32(v); });
    r.integer("reflect_cadence_min", [&](std::int64_t v) { c.reflect_cadence_min = at_least(v, 0); });
    r.real("temperature", [&](double v) { c.temperature = static_cast<float>(v); });
    r.integer("respond_timeout_secs", [&](std::int64_t v) { c.respond_timeout_secs = at_least(v, 10); });
    r.integer("reflect_timeout_secs", [&](std::int64_t v) { c.reflect_timeout_secs = at_least(v, 10); });
    r.integer("hourly_call_budget", [&](std::int64_t v) { c.hourly_call_budget = saturate_u32(v); });
    r.real("daily_cost_budget_usd", [&](double v) { c.daily_cost_budget_usd = (std::isnan(v) || v < 0) ? 0.0 : v; });
    // The field is unsigned, so the lower bound has to be applied while the value is still signed:
    // -3 gives 0, and 9000 gives 5000.
    r.integer("scrollback_lines", [&](std::int64_t v) {
        c.scrollback_lines = static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, 0, kMaxScrollbackLines));
    });
    r.flag("destructive_gate_enabled", c.destructive_gate_enabled);
    r.flag("escalation_enabled", c.escalation_enabled);
    r.paths("extra_protected_paths", c.extra_protected_paths);
    r.flag("watch_tiles", c.watch_tiles);
    r.paths("watch_paths", c.watch_paths);
    // Adds to the built-in names instead of replacing them, so the file cannot take one away.
    // Names are trimmed and then compared exactly: " logs " adds "logs", while a blank, a repeated
    // name or "target" adds nothing.
    if (const auto* items = t.get_as<toml::array>("watch_ignore")) {
        for (const auto& item : *items) {
            auto s = item.value_exact<std::string>();
            if (!s) continue;
            std::string name(base::trim(*s));
            if (!name.empty() && std::ranges::find(c.watch_ignore, name) == c.watch_ignore.end())
                c.watch_ignore.push_back(std::move(name));
        }
    }
    r.integer("watch_debounce_ms", [&](std::int64_t v) { c.watch_debounce_ms = at_least(v, 50); });
    r.integer("watch_summary_threshold", [&](std::int64_t v) { c.watch_summary_threshold = at_least(v, 1); });
    // The floor comes first, on the signed value, then the 32-bit ceiling: 500 and -1 both give
    // 2000.
    r.integer("compaction_budget_tokens",
              [&](std::int64_t v) { c.compaction_budget_tokens = saturate_u32(std::max<std::int64_t>(v, 2000)); });
    r.integer("compaction_keep_tail", [&](std::int64_t v) { c.compaction_keep_tail = at_least(v, 2); });
    // A blank name is ignored, so the store keeps the name it had; "  notes " is stored as
    // "notes".
    r.text("knowledge_store", [&](std::string v) {
        if (auto name = base::trim(v); !name.empty()) c.knowledge_store = std::string(name);
    });
    // NaN is filtered out first because std::clamp would hand it back, as comparisons with NaN are
    // false. 1.7 gives 1.0 and -0.2 gives 0.0.
    r.real("memory_salience_floor", [&](double v) {
        if (!std::isnan(v)) c.memory_salience_floor = static_cast<float>(std::clamp(v, 0.0, 1.0));
    });
    r.text("bedrock_region", [&](std::string v) { c.bedrock_region = std::move(v); });

    // Nothing is read from these keys; their presence, whatever the type, is enough for the note.
    // The save methods pass the same list to the section writer.
    for (auto key : kRetiredPathKeys) {
        if (t.contains(key))
            base::log::info(kConfigLog,
                            "daemon config :: ignoring `{}` — the assistant's paths are derived now, and the key "
                            "will be dropped on the next save",
                            key);
    }
}

// Exactly these words, as written: a one-run switch must not flip on a typo.
std::optional<bool> switch_word(std::string_view v) {
    if (v == "1" || v == "true" || v == "yes") return true;
    if (v == "0" || v == "false" || v == "no") return false;
    return std::nullopt;
}

// The switch and its shadow are handed over together or not at all: an unset variable, or a word
// such as "TRUE", leaves both alone. This has to run after the file was read, because the value in
// the field at that moment is the one the shadow must keep as the file's.
void override_switch(std::string_view key, bool& field, std::optional<std::pair<bool, bool>>& shadow) {
    if (auto v = config::env_override(key)) {
        if (auto on = switch_word(*v)) {
            config::shadow_with(field, shadow, *on);
        }
    }
}

void apply_environment(DaemonConfig& c) {
    override_switch("DAEMON_ENABLED", c.enabled, c.env_shadow.enabled);
    override_switch("DAEMON_AMBIENT", c.ambient_enabled, c.env_shadow.ambient_enabled);
    // Warns and changes no setting, so a run with one of these set behaves as it would without it.
    for (const auto& [name, replacement] : kRetiredVariables) {
        if (config::env_override(name))
            base::log::warn(kConfigLog,
                            "daemon config :: TALLOWIN_{} is no longer read — provider choice is the roles table now "
                            "(ADR-028). Use {}, or say it in `[ai.roles]`.",
                            name, replacement);
    }
}

// TOML integers are signed 64-bit, so a larger value is written as 9223372036854775807 instead of
// wrapping to a negative number.
std::int64_t as_toml_int(std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

// A POSIX path may hold arbitrary bytes but a TOML string has to be UTF-8, so each path is made
// valid before it goes into the array.
toml::array path_array(const std::vector<fs::path>& paths) {
    toml::array out;
    for (const auto& p : paths)
        out.push_back(platform::text::to_valid_utf8(p.string()));
    return out;
}

} // namespace

// The list is built on the first call, so it is ready even for a DaemonConfig made during static
// initialisation, whose watch_ignore initialiser calls this.
const std::vector<std::string>& builtin_watch_ignore() {
    static const std::vector<std::string> names{
        "target",  "node_modules", ".git",        "dist",          "build",       ".next",       ".nuxt",
        ".venv",   "venv",         "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache", ".cache",
        ".gradle", ".idea",        ".turbo",      ".parcel-cache", "coverage",    ".DS_Store",
    };
    return names;
}

// With home "/home/u", "~/work" gives "/home/u/work". Both leading characters have to go: joining
// "/work" would drop the home, since an absolute right-hand path replaces the left one.
fs::path expand_home_path(std::string_view text, const std::optional<fs::path>& home) {
    if (home && text.size() >= 2 && text.starts_with("~/")) return *home / fs::path(text.substr(2));
    return fs::path(text);
}

fs::path expand_home_path(std::string_view text) { return expand_home_path(text, platform::home_env()); }

// A plain DaemonConfig{} leaves both paths empty, which is why loading starts from here.
DaemonConfig DaemonConfig::defaults_for(const std::optional<fs::path>& config_dir) {
    DaemonConfig c;
    c.data_dir = paths::daemon_dir();
    c.daemon_md_path = (config_dir ? *config_dir : c.data_dir) / "daemon.md";
    return c;
}

DaemonConfig DaemonConfig::defaults() { return defaults_for(paths::config_dir()); }

DaemonConfig DaemonConfig::load_from(const std::optional<fs::path>& config_dir) {
    if (config_dir) {
        if (auto text = base::read_file(*config_dir / "config.toml", base::toml::kMaxFileBytes)) {
            if (auto doc = base::toml::parse(*text)) return from_document(*doc, config_dir);
        }
    }
    // Reached with no folder, no readable file or a parse error. Going through from_document()
    // keeps the environment switches working in those cases too.
    return from_document(toml::table{}, config_dir);
}

DaemonConfig DaemonConfig::from_document(const toml::table& doc, const std::optional<fs::path>& config_dir) {
    DaemonConfig c = defaults_for(config_dir);
    // get_as gives null both when "daemon" is missing and when it is not a table, and the defaults
    // then stand.
    if (const auto* table = doc.get_as<toml::table>("daemon")) read_table(*table, c);
    apply_environment(c);
    // Logged after the environment was applied, so the line reports the values this run uses.
    if (c.ambient_enabled) {
        base::log::info(kConfigLog,
                        "daemon config :: ambient triggers ON (heartbeat every ~{}min, watcher over {} path(s)) — "
                        "budget {} call(s)/hr, ${:.2f}/day",
                        c.heartbeat_min, c.watch_paths.size(), c.hourly_call_budget, c.daily_cost_budget_usd);
    }
    return c;
}

DaemonConfig DaemonConfig::load() { return load_from(paths::config_dir()); }

// The provider, model and endpoint names, watch_ignore and bedrock_region are read by read_table()
// but not written here, so a save does not carry them. A new owned setting needs a line in both
// places.
toml::table DaemonConfig::to_table() const {
    toml::table t;
    auto i = [](std::uint64_t v) { return as_toml_int(v); };
    t.insert("enabled", persistent(enabled, env_shadow.enabled));
    // A negative count cast to unsigned would become huge and be written as the largest TOML
    // integer; it is written as 0 instead.
    t.insert("gate_timeout_ms", i(static_cast<std::uint64_t>(std::max<std::int64_t>(gate_timeout.count(), 0))));
    t.insert("heartbeat_min", i(heartbeat_min));
    t.insert("respond_max_tokens", i(respond_max_tokens));
    t.insert("reflect_max_tokens", i(reflect_max_tokens));
    t.insert("reflect_cadence_min", i(reflect_cadence_min));
    // Floats go through a helper because widening 0.6f to double directly gives about
    // 0.6000000238.
    t.insert("temperature", config::float_for_file(temperature));
    t.insert("respond_timeout_secs", i(respond_timeout_secs));
    t.insert("reflect_timeout_secs", i(reflect_timeout_secs));
    t.insert("destructive_gate_enabled", destructive_gate_enabled);
    t.insert("escalation_enabled", escalation_enabled);
    t.insert("extra_protected_paths", path_array(extra_protected_paths));
    t.insert("watch_tiles", watch_tiles);
    t.insert("watch_paths", path_array(watch_paths));
    t.insert("watch_debounce_ms", i(watch_debounce_ms));
    t.insert("watch_summary_threshold", i(watch_summary_threshold));
    t.insert("compaction_budget_tokens", i(compaction_budget_tokens));
    t.insert("compaction_keep_tail", i(compaction_keep_tail));
    t.insert("memory_salience_floor", config::float_for_file(memory_salience_floor));
    t.insert("knowledge_store", knowledge_store);
    t.insert("hourly_call_budget", i(hourly_call_budget));
    t.insert("daily_cost_budget_usd", daily_cost_budget_usd);
    t.insert("scrollback_lines", i(scrollback_lines));
    t.insert("ambient_enabled", persistent(ambient_enabled, env_shadow.ambient_enabled));
    return t;
}

// The same expression to_table() uses, so what is reported here matches what a save would write.
bool DaemonConfig::stored_enabled() const { return persistent(enabled, env_shadow.enabled); }
bool DaemonConfig::stored_ambient() const { return persistent(ambient_enabled, env_shadow.ambient_enabled); }

// The shadow has to go, or the choice could be lost. With false in the file and true from the
// variable, choosing true leaves the switch equal to the variable's value, and a save would still
// write false.
void DaemonConfig::choose_enabled(bool on) {
    enabled = on;
    env_shadow.enabled.reset();
}

void DaemonConfig::choose_ambient(bool on) {
    ambient_enabled = on;
    env_shadow.ambient_enabled.reset();
}

namespace {
// What a save leaves out unless the file has it.
const toml::table& daemon_defaults() {
    // A plain DaemonConfig is enough here, since to_table() holds neither derived path. Its
    // shadows are empty, so no environment value can slip into the defaults.
    static const toml::table defaults = DaemonConfig{}.to_table();
    return defaults;
}
} // namespace

base::Result<fs::path> DaemonConfig::save() const {
    return config::merge_section("daemon", to_table(), kRetiredPathKeys, &daemon_defaults());
}

void DaemonConfig::merge_into(toml::table& doc) const {
    config::merge_into(doc, "daemon", to_table(), kRetiredPathKeys, &daemon_defaults());
}

void DaemonConfig::merge_changes(toml::table& doc, const toml::table& changes) {
    // Returns before the section writer runs, so with no changes the document stays exactly as it
    // was, retired keys included.
    if (changes.empty()) return;
    config::merge_into(doc, "daemon", changes, kRetiredPathKeys, &daemon_defaults());
}

base::Result<fs::path> DaemonConfig::save_to(const fs::path& file) const {
    return config::merge_section_at(file, "daemon", to_table(), kRetiredPathKeys, &daemon_defaults());
}

} // namespace tallowin::daemon
