/*
 * Builds an AppConfig from the [app] table and turns it back into one. Loading goes in layers,
 * later over earlier: built-in defaults, the file's values, the machine-sites check, then the
 * environment. The last two set aside what they replace, in sites_before_check and env_shadow, and
 * to_table() reads both so that a save does not turn a one-run value into a stored one. Saving
 * hands the table, or just the changed entries, to the config module's merge functions along with
 * the defaults to leave out and the retired keys to drop.
 */
#include "app_config.hpp"

#include "config.hpp"
#include "env_shadow.hpp"
#include "paths.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

namespace tallowin {
namespace {

// Shared by the file and the environment variable. A size outside the range is refused rather than
// moved to the nearest limit.
constexpr float kFontMin = 6.0f, kFontMax = 64.0f;
constexpr std::string_view kLog = "tallowin::app::settings";

// TOML keeps 16 and 16.0 as different types and value_exact does not convert, so both are tried.
// TOML also allows inf and nan, which are turned away here because std::clamp would let a nan
// through.
std::optional<double> toml_number(const toml::node* node) {
    if (!node) return std::nullopt;
    if (auto i = node->value_exact<std::int64_t>()) return static_cast<double>(*i);
    if (auto d = node->value_exact<double>(); d && std::isfinite(*d)) return *d;
    return std::nullopt;
}

// A missing key or a value that is not a number leaves `out` at its default; a number outside the
// range moves to the nearer limit, so face_size = 30 becomes 48.
void read_float(const toml::table& app, std::string_view key, float& out, float lo, float hi) {
    if (auto d = toml_number(app.get(key))) out = std::clamp(static_cast<float>(*d), lo, hi);
}

void read_bool(const toml::table& app, std::string_view key, bool& out) {
    if (const auto* node = app.get(key))
        if (auto b = node->value_exact<bool>()) out = *b;
}

// Whole numbers written as TOML integers count; 5.0 is a float and gives none, so the caller keeps
// its default.
std::optional<std::int64_t> read_int(const toml::table& app, std::string_view key) {
    if (const auto* node = app.get(key)) return node->value_exact<std::int64_t>();
    return std::nullopt;
}

void read_text(const toml::table& app, std::string_view key, std::string& out) {
    if (const auto* node = app.get(key))
        if (auto s = node->value_exact<std::string>()) out = std::string(base::trim(*s));
}

// The text exactly as written, without the trimming of read_text: a deck_preset of " ops"
// therefore matches no preset.
std::optional<std::string> read_raw_text(const toml::table& app, std::string_view key) {
    if (const auto* node = app.get(key)) return node->value_exact<std::string>();
    return std::nullopt;
}

// Clamps while the number is still signed. Cast first, -1 would become a huge value and end at
// `hi`; this way -1 with limits 2 and 24 gives 2. `lo` must not be negative.
std::uint64_t clamp_u64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return static_cast<std::uint64_t>(std::clamp(v, lo, hi));
}

void read_app_table(const toml::table& app, AppConfig& c) {
    // A font_size of another type, such as text, is passed over without a warning. An inf or nan
    // does warn: it is a float, but toml_number gives none for it. The size named in the warning
    // is the default, since nothing has changed the field yet.
    if (const toml::node* node = app.get("font_size"); node && (node->is_integer() || node->is_floating_point())) {
        // Out of range is not clamped: the run uses the default and says so.
        if (auto d = toml_number(node); d && static_cast<float>(*d) >= kFontMin && static_cast<float>(*d) <= kFontMax)
            c.font_size = static_cast<float>(*d);
        else
            base::log::warn(kLog, "settings :: [app] font_size = {} is not between {} and {}, so this run uses {}",
                            node->is_integer() ? fmt::format("{}", *node->value<std::int64_t>())
                                               : fmt::format("{}", *node->value<double>()),
                            kFontMin, kFontMax, c.font_size);
    }
    if (auto i = read_int(app, "idle_after_min")) c.idle_after_min = *i < 1 ? 1 : static_cast<std::uint64_t>(*i);
    if (auto i = read_int(app, "sidebar_threshold")) c.sidebar_threshold = clamp_u64(*i, 2, 24);
    if (auto i = read_int(app, "bell_flash_ms")) c.bell_flash_ms = *i < 0 ? 0 : static_cast<std::uint64_t>(*i);
    read_bool(app, "command_bar", c.command_bar);
    // The text is kept as the user wrote it, not in a normal form: parse_hex_color trims and drops
    // leading '#' signs only to test it.
    if (auto s = read_raw_text(app, "accent_color"); s && config::parse_hex_color(*s)) c.accent_color = *s;
    read_bool(app, "wispet_unlocked", c.wispet_unlocked);
    read_bool(app, "wispet_active", c.wispet_active);
    // "portrait" is read as "zeln", and a whole save then writes "zeln" in its place. Other
    // unknown words leave the default.
    if (auto s = read_raw_text(app, "avatar_mode")) {
        if (*s == "zeln" || *s == "pixel") c.avatar_mode = *s;
        else if (*s == "portrait") c.avatar_mode = "zeln";
    }
    if (auto s = read_raw_text(app, "deck_preset"); s && (*s == "ops" || *s == "focus" || *s == "even"))
        c.deck_preset = *s;
    read_bool(app, "onboarded", c.onboarded);
    read_text(app, "editor", c.editor);
    read_text(app, "shell", c.shell);
    read_text(app, "machine_image", c.machine_image);
    read_text(app, "machine_sites", c.machine_sites);
    // Older files named the floating face "pet".
    read_bool(app, app.contains("face_floats") ? "face_floats" : "pet", c.face_floats);
    read_bool(app, "agents_panel", c.agents_panel);
    // The new name wins as soon as it is present, even with a value of the wrong type: face_size =
    // "big" beside pet_size = 100 leaves the default 144, not 100.
    read_float(app, app.contains("face_size") ? "face_size" : "pet_size", c.face_size, 48.0f, 288.0f);
    read_bool(app, "tabs_collapsed", c.tabs_collapsed);
    read_float(app, "tabs_width", c.tabs_width, 120.0f, 900.0f);
    read_bool(app, "agents_collapsed", c.agents_collapsed);
    read_float(app, "agents_width", c.agents_width, 120.0f, 900.0f);
    if (auto i = read_int(app, "reopen_window_min")) c.reopen_window_min = clamp_u64(*i, 0, 1440);
    read_bool(app, "activity_panel", c.activity_panel);
    read_bool(app, "metrics_panel", c.metrics_panel);
    read_float(app, "dock_width", c.dock_width, 120.0f, 900.0f);
    read_bool(app, "dock_collapsed", c.dock_collapsed);
    read_bool(app, "restore_scrollback", c.restore_scrollback);
    if (auto i = read_int(app, "scrollback_lines")) c.scrollback_lines = clamp_u64(*i, 100, 10000);
    if (auto s = read_raw_text(app, "resume_agents")) c.resume_agents = map_resume_agents(*s);
    // Asks for a boolean just as read_bool does, so dock_collapsed = 1 neither sets the field nor
    // counts as named.
    const auto names_bool = [&app](std::string_view key) { return app.get(key) && app.get(key)->is_boolean(); };
    c.named = {.agents_collapsed = names_bool("agents_collapsed"),
               .dock_collapsed = names_bool("dock_collapsed"),
               .command_bar = names_bool("command_bar")};
}

// std::from_chars accepts no leading '+', hence the removal. The whole text must be used up, so
// "16px" gives none. "inf" and "nan" do parse, which is why the caller tests for a finite number.
std::optional<float> parse_env_float(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    float f = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), f);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return f;
}

// Text that overflows `I` gives none. With an unsigned `I` a minus sign does too, so an IDLE_MIN
// of -1 is ignored, whereas idle_after_min = -1 in the file becomes 1. SIDEBAR_THRESHOLD is parsed
// signed, and -3 there becomes 2.
template <class I>
std::optional<I> parse_env_int(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.starts_with('+')) return std::nullopt;
    I v{};
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Must run after the file has been read, because each shadow pair takes the field's present value
// as the one to save. A variable that does not parse leaves both the field and its shadow
// untouched.
void apply_environment(AppConfig& c) {
    if (auto v = config::env_override("FONT_SIZE")) {
        if (auto f = parse_env_float(*v); f && std::isfinite(*f) && *f >= kFontMin && *f <= kFontMax) {
            // Recorded before the assignment below; the other way round both halves of the pair
            // would hold the environment's value and the file's would be lost.
            c.env_shadow.font_size = {{*f, c.font_size}};
            c.font_size = *f;
        }
    }
    if (auto v = config::env_override("IDLE_MIN")) {
        if (auto u = parse_env_int<std::uint64_t>(*v)) {
            std::uint64_t value = *u == 0 ? 1 : *u;
            c.env_shadow.idle_after_min = {{value, c.idle_after_min}};
            c.idle_after_min = value;
        }
    }
    if (auto v = config::env_override("SIDEBAR_THRESHOLD")) {
        if (auto i = parse_env_int<std::int64_t>(*v)) {
            std::uint64_t value = clamp_u64(*i, 2, 24);
            c.env_shadow.sidebar_threshold = {{value, c.sidebar_threshold}};
            c.sidebar_threshold = value;
        }
    }
    if (auto v = config::env_override("ACCENT"); v && config::parse_hex_color(*v)) {
        c.env_shadow.accent_color = {{*v, c.accent_color}};
        c.accent_color = *v;
    }
}

using config::persistent;

} // namespace

// Takes the default from the same function read_machine_sites_at uses for a missing entry, so the
// two cannot drift apart.
AppConfig::AppConfig() : machine_sites(config::default_machine_sites()) {}

std::string map_resume_agents(std::string_view text) {
    std::string word(base::trim(text));
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // the bytes of non-ASCII text can be where char is signed.
    std::ranges::transform(word, word.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (word == "type" || word == "ask") return "type";
    if (word == "off" || word == "no" || word == "false" || word == "never") return "off";
    return "run";
}

AppConfig AppConfig::load_from(const std::optional<std::filesystem::path>& config_dir) {
    AppConfig c;
    std::optional<std::filesystem::path> file;
    if (config_dir) file = *config_dir / "config.toml";
    // Starts as a failure, so no folder, an unreadable file and a parse error all end with a null
    // `app` and the defaults in place.
    base::Result<toml::table> doc = base::fail("no config.toml");
    if (file) {
        if (auto text = base::read_file(*file, base::toml::kMaxFileBytes)) doc = base::toml::parse(*text);
    }
    const toml::table* app = doc ? doc->get_as<toml::table>("app") : nullptr;
    if (app) read_app_table(*app, c);
    // The start-up check of the file: a broken file lets machines reach no site this run.
    if (!config::read_machine_sites_at(file)) {
        // Keeps the entry as a raw node, whatever its type. With machine_sites = 5 the check
        // fails, the setting is emptied for this run, and to_table() still gives back the integer
        // 5.
        auto kept = std::make_shared<toml::table>();
        if (const toml::node* raw = app ? app->get("machine_sites") : nullptr)
            kept->insert("machine_sites", *raw);
        else
            kept->insert("machine_sites", c.machine_sites);
        c.sites_before_check = std::move(kept);
        c.machine_sites.clear();
    }
    apply_environment(c);
    return c;
}

AppConfig AppConfig::load() {
    return load_from(paths::config_dir());
}

// Gives the values to store, which can differ from those in use. With 16 in the file and 20 from
// the environment, font_size is written as 16 as long as it was not changed during the run.
toml::table AppConfig::to_table() const {
    toml::table t;
    // Goes through the shortest decimal form, so 0.1f is stored as 0.1 and not as the longer
    // double nearest to the float.
    auto f = [](float v) { return config::float_for_file(v); };
    // TOML integers are signed 64-bit. A larger count stops at the maximum instead of turning
    // negative in the cast.
    auto i = [](std::uint64_t v) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
    };
    t.insert("font_size", f(persistent(font_size, env_shadow.font_size)));
    t.insert("idle_after_min", i(persistent(idle_after_min, env_shadow.idle_after_min)));
    t.insert("sidebar_threshold", i(persistent(sidebar_threshold, env_shadow.sidebar_threshold)));
    t.insert("bell_flash_ms", i(bell_flash_ms));
    t.insert("command_bar", command_bar);
    t.insert("accent_color", persistent(accent_color, env_shadow.accent_color));
    t.insert("wispet_unlocked", wispet_unlocked);
    t.insert("wispet_active", wispet_active);
    t.insert("avatar_mode", avatar_mode);
    t.insert("deck_preset", deck_preset);
    t.insert("onboarded", onboarded);
    t.insert("editor", editor);
    t.insert("shell", shell);
    t.insert("machine_image", machine_image);
    // The kept entry counts only while the setting is still empty; sites entered during the run
    // take its place.
    if (const toml::node* kept = sites_before_check ? sites_before_check->get("machine_sites") : nullptr;
        kept && machine_sites.empty())
        t.insert("machine_sites", *kept);
    else
        t.insert("machine_sites", machine_sites);
    t.insert("face_floats", face_floats);
    t.insert("agents_panel", agents_panel);
    t.insert("face_size", f(face_size));
    t.insert("tabs_collapsed", tabs_collapsed);
    t.insert("tabs_width", f(tabs_width));
    t.insert("agents_collapsed", agents_collapsed);
    t.insert("agents_width", f(agents_width));
    // The limits from loading are applied again, here and for the two last entries, because the
    // fields are public and may have been set since.
    t.insert("reopen_window_min", i(std::min<std::uint64_t>(reopen_window_min, 1440)));
    t.insert("activity_panel", activity_panel);
    t.insert("metrics_panel", metrics_panel);
    t.insert("dock_width", f(dock_width));
    t.insert("dock_collapsed", dock_collapsed);
    t.insert("restore_scrollback", restore_scrollback);
    t.insert("scrollback_lines", i(std::clamp<std::uint64_t>(scrollback_lines, 100, 10000)));
    t.insert("resume_agents", map_resume_agents(resume_agents));
    return t;
}

namespace {
// The floating face's older names, read once and replaced by the new keys.
constexpr std::array<std::string_view, 2> kRetiredAppKeys{"pet", "pet_size"};
} // namespace

namespace {
// What a save leaves out unless the file has it.
const toml::table& app_defaults() {
    // Made from a plain AppConfig and not from load(), so neither the file nor the environment can
    // colour what counts as a default.
    static const toml::table defaults = AppConfig{}.to_table();
    return defaults;
}
} // namespace

// Merged, so keys the user wrote into [app] by hand survive a save, and
// keys still at their defaults stay out of a file that lacks them.
base::Result<std::filesystem::path> AppConfig::save() const {
    // Both retired keys can go because the whole table is merged. With pet = false, face_floats =
    // false differs from its default and is written; with pet = true it is left out, and its
    // absence means true as well.
    return config::merge_section("app", to_table(), kRetiredAppKeys, &app_defaults());
}

void AppConfig::merge_into(toml::table& doc) const {
    config::merge_into(doc, "app", to_table(), kRetiredAppKeys, &app_defaults());
}

base::Result<std::filesystem::path> AppConfig::save_to(const std::filesystem::path& file) const {
    return config::merge_section_at(file, "app", to_table(), kRetiredAppKeys, &app_defaults());
}

namespace {
// The retired keys whose successors `changes` writes.
std::vector<std::string_view> retired_by(const toml::table& changes) {
    // Removing a retired key without its successor would lose the user's choice: a change to the
    // font size must leave pet = false where it is. The views point at string literals and so
    // outlive `changes`.
    std::vector<std::string_view> out;
    if (changes.contains("face_floats")) out.push_back("pet");
    if (changes.contains("face_size")) out.push_back("pet_size");
    return out;
}

// A narrow window's start folds what the file does not name, so a fold the
// user changed is written even at its default: it records their choice.
const toml::table& change_defaults() {
    static const toml::table defaults = [] {
        toml::table t = app_defaults();
        // config::merge_into leaves an entry out only if it finds an equal default, so without one
        // these three are written whatever their value.
        for (const char* key : {"agents_collapsed", "dock_collapsed", "command_bar"}) t.erase(key);
        return t;
    }();
    return defaults;
}
} // namespace

void AppConfig::merge_changes(toml::table& doc, const toml::table& changes) {
    if (changes.empty()) return;
    config::merge_into(doc, "app", changes, retired_by(changes), &change_defaults());
}

base::Result<std::filesystem::path> AppConfig::save_changes_to(const std::filesystem::path& file,
                                                               const toml::table& changes) {
    // The edit runs on the file as read afresh under the locks, not on what this run loaded at
    // start, so settings saved by another process in the meantime stay.
    return config::edit_document_at(file, [&](config::ConfigDocument& doc) -> base::Result<void> {
        merge_changes(doc, changes);
        return {};
    });
}

} // namespace tallowin
