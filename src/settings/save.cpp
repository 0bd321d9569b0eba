#include "settings/save.hpp"

#include "ai/roles.hpp"
#include "config.hpp"
#include "theme.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tallowin::settings {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSettingsLog = "tallowin::app::settings";

struct Outcome {
    std::vector<std::string> notes;
};

// The running settings that change outside the window while it is open.
AppConfig new_app_settings(const AppConfig& draft, const AppConfig& running) {
    AppConfig next = draft;
    next.avatar_mode = running.avatar_mode;
    next.deck_preset = running.deck_preset;
    next.tabs_width = running.tabs_width;
    next.agents_width = running.agents_width;
    next.dock_width = running.dock_width;
    next.wispet_unlocked = running.wispet_unlocked;
    next.wispet_active = running.wispet_active;
    next.onboarded = running.onboarded;
    next.tabs_collapsed = running.tabs_collapsed;
    next.agents_collapsed = running.agents_collapsed;
    next.dock_collapsed = running.dock_collapsed;
    return next;
}

// One step of the save: its change of the document, and what follows once
// the file holds it. A step that has nothing to write has no change; one the
// user changed nothing of is `touched` false, and a refusal does not name it.
struct Step {
    std::string_view problem_word;
    std::function<void(config::ConfigDocument&)> edit;
    std::function<void()> written;
    bool touched = true;
};

Step theme_step(SettingsDraft& draft) {
    // Only a theme picked in the window; the default stays out of a file that never named one.
    return {"theme",
            [&draft](config::ConfigDocument& doc) {
                if (draft.theme == draft.saved_theme) return;
                if (doc.contains("theme") || draft.theme != theme::kDefaultTheme)
                    config::insert_key(doc, "theme", draft.theme);
            },
            [&draft] { draft.saved_theme = draft.theme; }, draft.theme != draft.saved_theme};
}

Step app_step(SettingsDraft& draft, RunningApp& running, Outcome& out, std::string_view file) {
    const AppConfig& now = running.running_config();
    auto next = std::make_shared<AppConfig>(new_app_settings(draft.app, now));
    // What the user changed in the window; the panels' forms and the rest
    // that change outside it are the running program's to save.
    auto changes = std::make_shared<const toml::table>(
        config::changed_entries(new_app_settings(draft.saved_app, now).to_table(), next->to_table()));
    const bool accent_changed = next->accent_color != now.accent_color;
    return {"general", [changes](config::ConfigDocument& doc) { AppConfig::merge_changes(doc, *changes); },
            [next, changes, &draft, &running, &out, accent_changed, file = std::string(file)] {
                base::log::info(kSettingsLog, "settings :: saved [app] → {}", file);
                draft.saved_app = draft.app;
                running.adopt_app_config(std::move(*next), *changes);
                if (accent_changed) out.notes.emplace_back("the new accent color shows next time tallowin starts");
            },
            !changes->empty()};
}

// Where the API keys of one save went.
struct KeyPlaces {
    bool in_store = false;
    bool in_file = false;
};

// The key's value for config.toml: none when it is blank or the keychain
// took it. A key the draft does not hold (one kept in the keychain is never
// read into it) leaves the keychain alone; a blanked one leaves it too.
std::optional<std::string> key_for_file(std::string_view name, const std::optional<std::string>& value, KeyStore* keys,
                                        KeyPlaces& places) {
    if (!keys) {
        if (!value || value->empty()) return std::nullopt;
        places.in_file = true;
        return value;
    }
    if (!value) return std::nullopt;
    if (value->empty()) {
        (void)keys->erase(name); // nothing to keep either way
        return std::nullopt;
    }
    if (auto stored = keys->store(name, *value); !stored) {
        base::log::warn(kSettingsLog, "settings :: the keychain did not take {}, so it stays in config.toml: {}", name,
                        stored.error().message);
        places.in_file = true;
        return value;
    }
    places.in_store = true;
    return std::nullopt;
}

std::string_view trimmed_or_empty(const std::optional<std::string>& value) {
    return value ? base::trim(*value) : std::string_view();
}

toml::table& table_in(toml::table& parent, std::string_view key) {
    if (!parent.get_as<toml::table>(key)) parent.insert_or_assign(key, toml::table{});
    return *parent.get_as<toml::table>(key);
}

// Whether a role without a table of its own reads its choice from the keys
// an older file kept elsewhere: [daemon] brain_* and gate_*, [zeln].
bool named_in_older_keys(const config::ConfigDocument& doc, ai::AiRole role) {
    const auto names = [&doc](std::string_view table, std::initializer_list<std::string_view> keys) {
        const auto* t = doc.get_as<toml::table>(table);
        return t && std::ranges::any_of(keys, [t](std::string_view key) { return t->contains(key); });
    };
    switch (role) {
    case ai::AiRole::Brain: return names("daemon", {"brain_provider", "brain_model"});
    case ai::AiRole::Gate: return names("daemon", {"gate_provider", "gate_model", "gate_endpoint"});
    case ai::AiRole::Artist: return names("zeln", {"provider", "model"});
    case ai::AiRole::Vision: break;
    }
    return false;
}

// Each role's provider, model and endpoint that the user changed, set in its
// [ai.roles.<role>] table or taken out of it; the table's other keys stay,
// and no table is made for nothing.
void write_role_changes(config::ConfigDocument& doc, const ai::AiSettings& now, const ai::AiSettings& saved) {
    for (ai::AiRole role : ai::kAllRoles) {
        const ai::RoleChoice next = ai::persistent_role(role, now.role(role), now.env_shadow);
        const ai::RoleChoice was = ai::persistent_role(role, saved.role(role), saved.env_shadow);
        for (auto [key, field] : {std::pair{"provider", &ai::RoleChoice::provider},
                                  std::pair{"model", &ai::RoleChoice::model},
                                  std::pair{"endpoint", &ai::RoleChoice::endpoint}}) {
            const std::string_view value = trimmed_or_empty(next.*field);
            if (value == trimmed_or_empty(was.*field)) continue;
            if (value.empty()) {
                if (auto* entry = doc["ai"]["roles"][ai::role_name(role)].as_table())
                    entry->erase(key);
                else if (named_in_older_keys(doc, role))
                    // The table, empty, is what makes the role follow [ai] now.
                    (void)table_in(table_in(table_in(doc, "ai"), "roles"), ai::role_name(role));
                continue;
            }
            toml::table& entry = table_in(table_in(table_in(doc, "ai"), "roles"), ai::role_name(role));
            config::insert_key(entry, key, value);
        }
    }
}

// The provider block and the role tables go in one change, so a failure
// leaves the old [ai] whole; the user's other keys in [ai] stay.
std::optional<Step> ai_step(SettingsDraft& draft, const SaveTarget& target, Outcome& out) {
    bool same_roles = true;
    for (ai::AiRole role : ai::kAllRoles) same_roles = same_roles && draft.ai.role(role) == draft.saved_ai.role(role);
    if (draft.provider == draft.saved_provider && same_roles) return std::nullopt;

    // What a variable set for this run stays out of the file.
    auto p = std::make_shared<const ai::ProviderSettings>(ai::persistent_block(draft.provider, draft.ai.env_shadow));
    const ai::ProviderSettings was = ai::persistent_block(draft.saved_provider, draft.saved_ai.env_shadow);
    // Only the texts the user changed: an untouched one (a default endpoint)
    // stays where and as it is, or out of the file.
    auto texts = std::make_shared<std::vector<std::pair<std::string_view, std::string>>>();
    for (auto [key, field] : {std::pair{"provider", &ai::ProviderSettings::provider},
                              std::pair{"model", &ai::ProviderSettings::model},
                              std::pair{"ollama_endpoint", &ai::ProviderSettings::ollama_endpoint},
                              std::pair{"anthropic_endpoint", &ai::ProviderSettings::anthropic_endpoint},
                              std::pair{"openai_endpoint", &ai::ProviderSettings::openai_endpoint},
                              std::pair{"openrouter_endpoint", &ai::ProviderSettings::openrouter_endpoint},
                              std::pair{"bedrock_region", &ai::ProviderSettings::bedrock_region}})
        if ((*p).*field != was.*field) texts->emplace_back(key, (*p).*field);
    auto file_keys = std::make_shared<std::vector<std::pair<std::string_view, std::optional<std::string>>>>();
    KeyPlaces places;
    // Every API key, changed or not: one the keychain can take leaves the file.
    for (auto [name, field] : ai::kApiKeyFields)
        file_keys->emplace_back(name, key_for_file(name, (*p).*field, target.keys, places));

    auto edit = [&draft, texts, file_keys](config::ConfigDocument& doc) {
        // No [ai] is made for nothing to set.
        const bool sets = !texts->empty() || std::ranges::any_of(*file_keys, [](const auto& entry) {
            return entry.second && !entry.second->empty();
        });
        if (sets || doc.get_as<toml::table>("ai")) {
            toml::table& block = table_in(doc, "ai");
            for (const auto& [key, value] : *texts) config::insert_key(block, key, value);
            for (const auto& [key, value] : *file_keys) config::set_or_remove_key(block, key, value);
        }
        write_role_changes(doc, draft.ai, draft.saved_ai);
    };
    auto written = [&draft, &out, places] {
        draft.ai.provider = draft.provider;
        draft.saved_provider = draft.provider;
        draft.saved_ai = draft.ai;
        base::log::info(kSettingsLog, "settings :: saved [ai] — {}", ai::roles::summary(draft.ai));
        if (places.in_file)
            out.notes.emplace_back(
                "no keychain took the API keys, so they are in config.toml, which only you can read");
        else if (places.in_store)
            out.notes.emplace_back("the API keys are in the keychain, not in config.toml");
    };
    return Step{"the Daemon's models", std::move(edit), std::move(written)};
}

Step daemon_step(SettingsDraft& draft, RunningApp& running, const SaveTarget& target, Outcome& out) {
    auto next = std::make_shared<daemon::DaemonConfig>(draft.daemon);
    // What the window edits of [daemon], as the window opened on it and as it is now.
    daemon::DaemonConfig edited = draft.daemon;
    take_unedited_daemon_fields(edited, draft.saved_daemon);
    const bool touched = !config::changed_entries(draft.saved_daemon.to_table(), edited.to_table()).empty();
    auto edit = [next, &draft, &target](config::ConfigDocument& doc) {
        // Set by the Daemon's on/off switch, or with no control in the window: as the file has them now.
        const auto in_file = daemon::DaemonConfig::from_document(doc, target.config_dir);
        take_unedited_daemon_fields(*next, in_file);
        daemon::DaemonConfig was = draft.saved_daemon;
        take_unedited_daemon_fields(was, in_file);
        daemon::DaemonConfig::merge_changes(doc, config::changed_entries(was.to_table(), next->to_table()));
    };
    auto written = [next, &draft, &running, &out] {
        draft.saved_daemon = *next;
        draft.daemon = std::move(*next);
        running.daemon_saved();
        if (running.daemon_running())
            out.notes.push_back(
                fmt::format("the {}: picks up model and timing changes the next time it starts", "Daemon"));
    };
    return {"the Daemon", std::move(edit), std::move(written), touched};
}

std::optional<Step> machines_step(const SettingsDraft& draft, const SaveTarget& target) {
    if (!target.machines) return std::nullopt;
    if (target.machines->auto_update_for(target.machine_dirs) == draft.machines_auto_update) return std::nullopt;
    const bool on = draft.machines_auto_update;
    return Step{"machines",
                // Into the [machines] the file has: the user's own keys there stay.
                [on](config::ConfigDocument& doc) { table_in(doc, "machines").insert_or_assign("auto_update", on); },
                [on, machines = target.machines] { machines->set_auto_update(on); }};
}

} // namespace

void take_unedited_daemon_fields(daemon::DaemonConfig& into, const daemon::DaemonConfig& from) {
    into.enabled = from.enabled;
    into.env_shadow.enabled = from.env_shadow.enabled;
    into.brain_provider = from.brain_provider;
    into.brain_model = from.brain_model;
    into.gate_provider = from.gate_provider;
    into.gate_model = from.gate_model;
    into.gate_endpoint = from.gate_endpoint;
    into.bedrock_region = from.bedrock_region;
}

// Every step changes one document and the file is written once: a step's
// change cannot fail on its own, and one write keeps the file whole whatever
// happens (every step then reports the same problem). Reading and writing
// the file is what a save costs; once instead of five times.
void apply(SettingsDraft& draft, RunningApp& running, const SaveTarget& target) {
    if (base::trim(draft.app.accent_color).empty()) draft.app.accent_color = AppConfig{}.accent_color;
    Outcome out;
    const auto file = config::file_for_write(target.config_dir);
    std::vector<Step> steps;
    steps.push_back(theme_step(draft));
    steps.push_back(app_step(draft, running, out, file ? file->string() : std::string()));
    if (auto ai = ai_step(draft, target, out)) steps.push_back(std::move(*ai));
    steps.push_back(daemon_step(draft, running, target, out));
    if (auto machines = machines_step(draft, target)) steps.push_back(std::move(*machines));

    base::Result<fs::path> written = file ? config::edit_document_at(*file,
                                                                     [&](config::ConfigDocument& doc) {
                                                                         for (const Step& step : steps)
                                                                             step.edit(doc);
                                                                         return base::Result<void>();
                                                                     })
                                          : base::Result<fs::path>(std::unexpected(file.error()));
    // One write: a failure is that of every step the user changed, said once with its reason.
    if (!written) {
        std::string touched;
        for (const Step& step : steps)
            if (step.touched) touched += (touched.empty() ? "" : ", ") + std::string(step.problem_word);
        const std::string said = touched.empty() ? fmt::format("not saved: {}", written.error().message)
                                                 : fmt::format("not saved: {} ({})", touched, written.error().message);
        base::log::warn(kSettingsLog, "settings :: {}", said);
        draft.notice = "⨯ " + said;
        return;
    }
    for (const Step& step : steps) step.written();
    std::string notice = "✓ saved";
    for (const auto& note : out.notes) notice += " · " + note;
    draft.notice = std::move(notice);
}

} // namespace tallowin::settings
