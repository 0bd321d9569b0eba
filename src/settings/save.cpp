#include "settings/save.hpp"

#include "ai/roles.hpp"
#include "config.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <array>
#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

namespace tallowin::settings {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSettingsLog = "tallowin::app::settings";

struct Outcome {
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    void problem(std::string_view format_word, const base::Error& error) {
        problems.push_back(fmt::format("{} ({})", format_word, error.message));
    }
};

using WriteResult = base::Result<fs::path>;

template <class Write>
WriteResult on_config_file(const std::optional<fs::path>& config_dir, Write&& write) {
    auto file = config::file_for_write(config_dir);
    if (!file) return std::unexpected(file.error());
    return write(*file);
}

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

void theme_step(SettingsDraft& draft, const SaveTarget& target, Outcome& out) {
    auto written = on_config_file(target.config_dir, [&](const fs::path& file) {
        return config::edit_document_at(file, [&](config::ConfigDocument& doc) -> base::Result<void> {
            config::insert_key(doc, "theme", draft.theme);
            return {};
        });
    });
    if (written) draft.saved_theme = draft.theme;
    else out.problem("theme", written.error());
}

void app_step(SettingsDraft& draft, RunningApp& running, const SaveTarget& target, Outcome& out) {
    AppConfig next = new_app_settings(draft.app, running.running_config());
    const bool accent_changed = next.accent_color != running.running_config().accent_color;
    auto written = on_config_file(target.config_dir, [&](const fs::path& file) {
        return next.save_to(file);
    });
    if (!written) {
        out.problem("general", written.error());
        return;
    }
    base::log::info(kSettingsLog, "settings :: saved [app] → {}", written->string());
    running.adopt_app_config(std::move(next));
    if (accent_changed) out.notes.emplace_back("the new accent color shows next time tallowin starts");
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

toml::table role_tables(const ai::AiSettings& ai) {
    toml::table roles;
    for (ai::AiRole role : ai::kAllRoles) {
        const ai::RoleChoice choice = ai::persistent_role(role, ai.role(role), ai.env_shadow);
        toml::table entry;
        for (auto [key, value] : {std::pair{"provider", &choice.provider}, std::pair{"model", &choice.model},
                                  std::pair{"endpoint", &choice.endpoint}}) {
            if (!*value) continue;
            const std::string_view trimmed = base::trim(**value);
            if (!trimmed.empty()) config::insert_key(entry, key, trimmed);
        }
        roles.insert(ai::role_name(role), std::move(entry));
    }
    return roles;
}

// The provider block and the role tables go in one change, so a failure
// leaves the old [ai] whole; the user's other keys in [ai] stay.
void ai_step(SettingsDraft& draft, const SaveTarget& target, Outcome& out) {
    bool same_roles = true;
    for (ai::AiRole role : ai::kAllRoles) same_roles = same_roles && draft.ai.role(role) == draft.saved_ai.role(role);
    if (draft.provider == draft.saved_provider && same_roles) return;

    // What a variable set for this run stays out of the file.
    const ai::ProviderSettings p = ai::persistent_block(draft.provider, draft.ai.env_shadow);
    std::vector<std::pair<std::string_view, std::optional<std::string>>> file_keys;
    KeyPlaces places;
    for (auto [name, field] : ai::kApiKeyFields)
        file_keys.emplace_back(name, key_for_file(name, p.*field, target.keys, places));

    auto written = on_config_file(target.config_dir, [&](const fs::path& file) {
        return config::edit_document_at(file, [&](config::ConfigDocument& doc) -> base::Result<void> {
            if (!doc.get_as<toml::table>("ai")) doc.insert_or_assign("ai", toml::table{});
            toml::table& block = *doc.get_as<toml::table>("ai");
            for (auto [key, value] : {std::pair{"provider", &p.provider}, std::pair{"model", &p.model},
                                      std::pair{"ollama_endpoint", &p.ollama_endpoint},
                                      std::pair{"anthropic_endpoint", &p.anthropic_endpoint},
                                      std::pair{"openai_endpoint", &p.openai_endpoint},
                                      std::pair{"openrouter_endpoint", &p.openrouter_endpoint},
                                      std::pair{"bedrock_region", &p.bedrock_region}})
                config::insert_key(block, key, *value);
            for (const auto& [key, value] : file_keys) config::set_or_remove_key(block, key, value);
            block.insert_or_assign("roles", role_tables(draft.ai));
            return {};
        });
    });
    if (!written) {
        out.problem("the Daemon's models", written.error());
        return;
    }
    draft.ai.provider = draft.provider;
    draft.saved_provider = draft.provider;
    draft.saved_ai = draft.ai;
    base::log::info(kSettingsLog, "settings :: saved [ai] — {}", ai::roles::summary(draft.ai));
    if (places.in_file)
        out.notes.emplace_back("no keychain took the API keys, so they are in config.toml, which only you can read");
    else if (places.in_store)
        out.notes.emplace_back("the API keys are in the keychain, not in config.toml");
}

void daemon_step(SettingsDraft& draft, RunningApp& running, const SaveTarget& target, Outcome& out) {
    daemon::DaemonConfig next = draft.daemon;
    // Set by the Daemon's on/off switch, or with no control in the window.
    const daemon::DaemonConfig fresh = daemon::DaemonConfig::load_from(target.config_dir);
    next.enabled = fresh.enabled;
    next.env_shadow.enabled = fresh.env_shadow.enabled;
    next.brain_provider = fresh.brain_provider;
    next.brain_model = fresh.brain_model;
    next.gate_provider = fresh.gate_provider;
    next.gate_model = fresh.gate_model;
    next.gate_endpoint = fresh.gate_endpoint;
    next.bedrock_region = fresh.bedrock_region;
    auto written = on_config_file(target.config_dir, [&](const fs::path& file) {
        return next.save_to(file);
    });
    if (!written) {
        out.problem("the Daemon", written.error());
        return;
    }
    draft.daemon = std::move(next);
    running.daemon_saved();
    if (running.daemon_running())
        out.notes.push_back(fmt::format("the {}: picks up model and timing changes the next time it starts", "Daemon"));
}

void machines_step(const SettingsDraft& draft, const SaveTarget& target, Outcome& out) {
    if (!target.machines) return;
    if (target.machines->refresh() == draft.machines_auto_update) return;
    auto written = on_config_file(target.config_dir, [&](const fs::path& file) {
        return config::write_section_at(file, "machines", toml::table{{"auto_update", draft.machines_auto_update}});
    });
    if (!written) {
        out.problem("machines", written.error());
        return;
    }
    target.machines->switch_written(draft.machines_auto_update);
}

} // namespace

void apply(SettingsDraft& draft, RunningApp& running, const SaveTarget& target) {
    if (base::trim(draft.app.accent_color).empty()) draft.app.accent_color = AppConfig{}.accent_color;
    Outcome out;
    theme_step(draft, target, out);
    app_step(draft, running, target, out);
    ai_step(draft, target, out);
    daemon_step(draft, running, target, out);
    machines_step(draft, target, out);
    if (!out.problems.empty()) {
        std::string notice = "⨯ not saved: ";
        for (std::size_t i = 0; i < out.problems.size(); ++i) {
            if (i > 0) notice += ", ";
            notice += out.problems[i];
        }
        draft.notice = std::move(notice);
        return;
    }
    std::string notice = "✓ saved";
    for (const auto& note : out.notes) notice += " · " + note;
    draft.notice = std::move(notice);
}

} // namespace tallowin::settings
