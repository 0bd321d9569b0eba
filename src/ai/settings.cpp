/*
 * Builds the AI settings in layers: the text of config.toml first, then environment variables over
 * it, then stored keys into the gaps that remain. load() reads the file and hands its text to
 * from_text(), which applies [ai], the block's variables, the role tables or their legacy keys,
 * and last the roles' variables. What a variable replaces is noted in env_shadow, and the
 * persistent_ functions use that record to keep variable values out of a saved file. The order
 * matters: the legacy keys look at the block as the environment left it.
 */
#include "ai/settings.hpp"

#include "ai/llm.hpp"
#include "ai/nexary.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include "config.hpp"
#include "env_shadow.hpp"
#include "paths.hpp"
#include "platform/credential_store.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tallowin::ai {

namespace {

// The length check rejects a name of any other length, even if normalize_provider turns it into
// "ollama", so such an alias does not set off the migration.
bool is_ollama_name(std::string_view name) { return name.size() == 6 && normalize_provider(name) == "ollama"; }

std::string_view without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

constexpr std::string_view kLegacyModel = "ornith:35b";

// Null stands both for a missing key and for a value that is not a string. The pointer leads into
// the table and is good only while the table lives.
const std::string* text_of(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return nullptr;
    const auto* value = node->as_string();
    return value ? &value->get() : nullptr;
}

// A string value, trimmed; empty counts as absent.
std::optional<std::string> trimmed_text(const toml::table& table, std::string_view key) {
    const std::string* text = text_of(table, key);
    if (text == nullptr) return std::nullopt;
    std::string_view t = base::trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Strings are copied as they stand, even empty ones, so model = "" clears a model set before,
// while an absent key keeps the field's earlier value.
void read_ai_item(ProviderSettings& s, const toml::node& item) {
    if (const toml::table* ai = item.as_table()) {
        auto take = [&](std::string_view key, std::string& field) {
            if (const std::string* v = text_of(*ai, key)) field = *v;
        };
        // An empty key is kept as a present but empty value; fill_stored_keys later treats it like
        // a missing one.
        auto take_opt = [&](std::string_view key, std::optional<std::string>& field) {
            if (const std::string* v = text_of(*ai, key)) field = *v;
        };
        take("provider", s.provider);
        take("model", s.model);
        take("ollama_endpoint", s.ollama_endpoint);
        take("anthropic_endpoint", s.anthropic_endpoint);
        take("openai_endpoint", s.openai_endpoint);
        take("openrouter_endpoint", s.openrouter_endpoint);
        take("bedrock_region", s.bedrock_region);
        take_opt("anthropic_api_key", s.anthropic_api_key);
        take_opt("openai_api_key", s.openai_api_key);
        take_opt("openrouter_api_key", s.openrouter_api_key);
        take_opt("bedrock_access_key", s.bedrock_access_key);
        take_opt("bedrock_secret_key", s.bedrock_secret_key);
        take_opt("bedrock_session_token", s.bedrock_session_token);
    }
    // The file is not rewritten: the move to the gateway happens at every load.
    if (is_ollama_name(s.provider) && base::trim(s.model) == kLegacyModel &&
        without_trailing_slashes(s.ollama_endpoint) == kDefaultOllamaEndpoint && nexary::pipe_present()) {
        s.provider = "auto";
        s.model.clear();
    }
}

void apply_ai_table(ProviderSettings& s, const toml::table& root) {
    if (const toml::node* ai = root.get("ai")) read_ai_item(s, *ai);
}

// A plain (unprefixed) environment variable that is set and valid Unicode.
std::optional<std::string> plain_env(const char* name) {
    // A variable set to nothing still counts: an empty ANTHROPIC_API_KEY replaces the file's key
    // with an empty one, which the credential store may then fill. The text is copied because
    // later changes to the environment can invalidate the pointer.
    const char* v = std::getenv(name);
    if (v == nullptr || !base::valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// A blank variable counts as unset, so it leaves the file's choice standing and keeps the rule
// that role values are trimmed and not empty.
std::optional<std::string> trimmed_env_override(std::string_view key) {
    auto v = config::env_override(key);
    if (!v) return std::nullopt;
    std::string_view t = base::trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string_view upper_role_name(AiRole role) {
    switch (role) {
    case AiRole::Brain: return "BRAIN";
    case AiRole::Gate: return "GATE";
    case AiRole::Vision: return "VISION";
    case AiRole::Artist: return "ARTIST";
    }
    return "";
}

AiSettings roles_from_root(const toml::table& root, ProviderSettings block) {
    AiSettings out;
    out.provider = std::move(block);
    // Indexed by the role's enum value. A marked role had an entry under [ai.roles], even an empty
    // one, and its legacy section below is then skipped as a whole.
    std::array<bool, 4> marked{};

    const toml::table* ai = root.get_as<toml::table>("ai");
    if (const toml::table* roles = ai ? ai->get_as<toml::table>("roles") : nullptr) {
        for (AiRole role : kAllRoles) {
            const toml::node* entry = roles->get(role_name(role));
            if (entry == nullptr) continue;
            // An entry that is not a table gives an empty choice, and this replaces the role's
            // default too, such as the gate's "nexary".
            RoleChoice choice;
            if (const toml::table* t = entry->as_table())
                choice = {trimmed_text(*t, "provider"), trimmed_text(*t, "model"), trimmed_text(*t, "endpoint")};
            choice.migrate_legacy_default();
            out.role(role) = std::move(choice);
            marked[static_cast<std::size_t>(role)] = true;
        }
    }

    const toml::table* daemon = root.get_as<toml::table>("daemon");
    if (daemon && !marked[static_cast<std::size_t>(AiRole::Brain)]) {
        auto provider = trimmed_text(*daemon, "brain_provider");
        auto model = trimmed_text(*daemon, "brain_model");
        if (provider || model) out.brain = {std::move(provider), std::move(model), std::nullopt};
        if (auto region = trimmed_text(*daemon, "bedrock_region")) out.provider.bedrock_region = *region;
    }
    if (daemon && !marked[static_cast<std::size_t>(AiRole::Gate)]) {
        auto provider = trimmed_text(*daemon, "gate_provider");
        auto model = trimmed_text(*daemon, "gate_model");
        auto endpoint = trimmed_text(*daemon, "gate_endpoint");
        // One key is enough to replace the default choice. gate_model = "x" alone gives provider
        // "nexary" with model "x"; an Ollama choice of the legacy model may still move to the
        // gateway below.
        if (provider || model || endpoint) {
            out.gate = {provider ? std::move(provider) : std::optional<std::string>("nexary"), std::move(model),
                        std::move(endpoint)};
            out.gate.migrate_legacy_default();
        }
    }
    const toml::table* zeln = root.get_as<toml::table>("zeln");
    if (zeln && !marked[static_cast<std::size_t>(AiRole::Artist)]) {
        auto provider = trimmed_text(*zeln, "provider");
        auto model = trimmed_text(*zeln, "model");
        if (provider || model) out.artist = {std::move(provider), std::move(model), std::nullopt};
        // The [zeln] key fills a gap: it does not win over a key from [ai] or, when from_text
        // calls, over one from OPENROUTER_API_KEY.
        if (!out.provider.openrouter_api_key || out.provider.openrouter_api_key->empty())
            if (auto key = trimmed_text(*zeln, "openrouter_api_key")) out.provider.openrouter_api_key = *key;
    }
    return out;
}

} // namespace

std::string_view role_name(AiRole role) {
    switch (role) {
    case AiRole::Brain: return "brain";
    case AiRole::Gate: return "gate";
    case AiRole::Vision: return "vision";
    case AiRole::Artist: return "artist";
    }
    return "";
}

void ProviderSettings::read(std::string_view config_text) {
    if (auto root = base::toml::parse(config_text)) apply_ai_table(*this, *root);
}

// Each test that does not match returns with the choice untouched. A match clears model and
// endpoint too, since both belonged to Ollama.
void RoleChoice::migrate_legacy_default() {
    if (!provider || !is_ollama_name(*provider)) return;
    if (!model || base::trim(*model) != kLegacyModel) return;
    if (endpoint) {
        // An endpoint such as " / " shrinks to nothing here and counts as the default address.
        std::string_view e = without_trailing_slashes(base::trim(*endpoint));
        if (!e.empty() && e != kDefaultOllamaEndpoint) return;
    }
    // Asked last, so the gateway is looked for only when the choice itself already matches.
    if (!nexary::pipe_present()) return;
    *this = {std::string("nexary"), std::nullopt, std::nullopt};
}

const RoleChoice& AiSettings::role(AiRole r) const {
    switch (r) {
    case AiRole::Brain: return brain;
    case AiRole::Gate: return gate;
    case AiRole::Vision: return vision;
    case AiRole::Artist: break;
    }
    return artist;
}

// as_const selects the const overload; without it this function would call itself without end.
// Casting const away is allowed because the object is not const here.
RoleChoice& AiSettings::role(AiRole r) { return const_cast<RoleChoice&>(std::as_const(*this).role(r)); }

AiSettings Roles::from_settings(std::string_view config_text, ProviderSettings block) {
    auto root = base::toml::parse(config_text);
    // A text that does not parse leaves the block as given and the roles at their defaults.
    if (!root) {
        AiSettings out;
        out.provider = std::move(block);
        return out;
    }
    return roles_from_root(*root, std::move(block));
}

AiSettings AiSettings::from_text(std::string_view config_text) {
    auto root = base::toml::parse(config_text);
    ProviderSettings block;
    // The migration runs in here, before a variable is applied, so it judges the file's values: a
    // provider that comes from AI_PROVIDER is not moved to the gateway.
    if (root) apply_ai_table(block, *root);

    std::vector<AiOverride> shadow;
    // Callers must record before they assign, because the last argument has to be the value the
    // variable is about to replace.
    auto record = [&shadow](std::string field, std::string variable, std::optional<std::string> from_env,
                            std::optional<std::string> before) {
        // A second variable for the same field replaced the first one's value, not the file's.
        auto earlier = std::ranges::find(shadow, field, &AiOverride::field);
        if (earlier != shadow.end()) {
            earlier->variable = std::move(variable);
            earlier->from_env = std::move(from_env);
            return;
        }
        shadow.push_back({std::move(field), std::move(variable), std::move(from_env), std::move(before)});
    };
    auto override_field = [&](std::string_view field, std::string_view key, std::string& value) {
        if (auto v = config::env_override(key)) {
            record(std::string(field), config::env_variable(key), *v, value);
            value = std::move(*v);
        }
    };
    override_field("provider", "AI_PROVIDER", block.provider);
    // The order decides who wins. With model "a" in the file, SUMMARY_MODEL "b" and AI_MODEL "c",
    // the model becomes "c" and the one record holds AI_MODEL, "c" and "a".
    override_field("model", "SUMMARY_MODEL", block.model);
    override_field("model", "AI_MODEL", block.model);
    override_field("ollama_endpoint", "OLLAMA_URL", block.ollama_endpoint);

    auto credential = [&](std::string_view field, const char* name, std::string& value) {
        if (auto v = plain_env(name)) {
            record(std::string(field), name, *v, value);
            value = std::move(*v);
        }
    };
    auto credential_opt = [&](std::string_view field, const char* name, std::optional<std::string>& value) {
        if (auto v = plain_env(name)) {
            record(std::string(field), name, *v, value);
            value = std::move(*v);
        }
    };
    credential_opt("anthropic_api_key", "ANTHROPIC_API_KEY", block.anthropic_api_key);
    credential_opt("openai_api_key", "OPENAI_API_KEY", block.openai_api_key);
    credential_opt("openrouter_api_key", "OPENROUTER_API_KEY", block.openrouter_api_key);
    credential("bedrock_region", "AWS_REGION", block.bedrock_region);
    credential_opt("bedrock_access_key", "AWS_ACCESS_KEY_ID", block.bedrock_access_key);
    credential_opt("bedrock_secret_key", "AWS_SECRET_ACCESS_KEY", block.bedrock_secret_key);
    credential_opt("bedrock_session_token", "AWS_SESSION_TOKEN", block.bedrock_session_token);

    AiSettings out;
    // The block is moved away in either branch, so from here on it is reached through
    // out.provider.
    if (root) out = roles_from_root(*root, std::move(block));
    else out.provider = std::move(block);

    // The field is written as "brain.model", the same spelling persistent_role builds to find the
    // record again.
    auto override_role = [&](AiRole role, std::string_view what, std::string_view key,
                             std::optional<std::string>& value) {
        if (auto v = trimmed_env_override(key)) {
            record(std::string(role_name(role)) + "." + std::string(what), config::env_variable(key), *v, value);
            value = std::move(*v);
        }
    };
    for (AiRole role : kAllRoles) {
        const std::string upper(upper_role_name(role));
        override_role(role, "provider", upper + "_PROVIDER", out.role(role).provider);
        override_role(role, "model", upper + "_MODEL", out.role(role).model);
    }
    // Read after ARTIST_PROVIDER and ARTIST_MODEL, so these win when both are set; the record
    // still keeps the value from before the first.
    override_role(AiRole::Artist, "provider", "ZELN_PROVIDER", out.artist.provider);
    override_role(AiRole::Artist, "model", "ZELN_MODEL", out.artist.model);
    out.env_shadow = std::move(shadow);
    return out;
}

// The returned pointer leads into shadow and is lost when that vector changes. A record with "c"
// from the variable matches while the field is "c"; once it is "d", the result is null.
const AiOverride* live_override(const std::vector<AiOverride>& shadow, std::string_view field,
                                const std::optional<std::string>& current) {
    auto found = std::ranges::find(shadow, field, &AiOverride::field);
    if (found == shadow.end() || found->from_env != current) return nullptr;
    return &*found;
}

// The wrapped string is a present value even when empty, so it does not match a record without a
// value.
const AiOverride* live_override(const std::vector<AiOverride>& shadow, std::string_view field,
                                const std::string& current) {
    return live_override(shadow, field, std::optional<std::string>(current));
}

namespace {

using TextField = std::string ProviderSettings::*;
// These names must equal the ones from_text records. The other endpoints are left out because no
// variable replaces them there.
constexpr std::array<std::pair<std::string_view, TextField>, 4> kOverriddenTexts{{
    {"provider", &ProviderSettings::provider},
    {"model", &ProviderSettings::model},
    {"ollama_endpoint", &ProviderSettings::ollama_endpoint},
    {"bedrock_region", &ProviderSettings::bedrock_region},
}};

} // namespace

// The value put back is what the field held before the variable. For a key the file did not have,
// that is the built-in default, such as "us-east-1" for the region.
ProviderSettings persistent_block(ProviderSettings block, const std::vector<AiOverride>& shadow) {
    for (auto [field, member] : kOverriddenTexts)
        if (const AiOverride* o = live_override(shadow, field, block.*member))
            block.*member = o->from_file.value_or("");
    // A key the file did not have goes back to none, so a key from the environment does not end up
    // in the saved block.
    for (auto [field, member] : kApiKeyFields)
        if (const AiOverride* o = live_override(shadow, field, block.*member)) block.*member = o->from_file;
    return block;
}

RoleChoice persistent_role(AiRole role, RoleChoice choice, const std::vector<AiOverride>& shadow) {
    const std::string name(role_name(role));
    // The pairs hold pointers, so the assignment changes choice itself. The endpoint is not listed
    // because no variable replaces it.
    for (auto [what, value] : {std::pair{".provider", &choice.provider}, std::pair{".model", &choice.model}})
        if (const AiOverride* o = live_override(shadow, name + what, *value)) *value = o->from_file;
    return choice;
}

AiSettings AiSettings::load() {
    std::string text;
    if (auto dir = paths::config_dir()) {
        if (auto bytes = base::read_file(*dir / "config.toml", base::toml::kMaxFileBytes); bytes && base::valid_utf8(*bytes)) text = std::move(*bytes);
    }
    AiSettings out = from_text(text);
    // Must follow from_text: the store is asked just for keys that file and environment left open.
    fill_stored_keys(out.provider);
    return out;
}

void fill_stored_keys(ProviderSettings& block) {
    const platform::CredentialStore store;
    for (auto [name, field] : kApiKeyFields) {
        if ((block.*field) && !(block.*field)->empty()) continue;
        auto found = store.get(kKeyStoreService, name);
        if (!found) {
            // Any other error concerns this one key, and the loop goes on with the next.
            if (found.error().unavailable) return; // no store: nothing more to ask
            continue;
        }
        // The outer layer is the lookup's success, the inner one whether an entry exists. An empty
        // entry leaves the field as it was.
        if (*found && !(*found)->empty()) block.*field = std::move(**found);
    }
}

} // namespace tallowin::ai
