#include "hub/config.hpp"
#include "hub/log_targets.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include <config.hpp> // the settings file helpers; the quoted form would find hub/config.hpp
#include "env_shadow.hpp"
#include "platform/text.hpp"

#include <cstdlib>

#ifndef TALLOWIN_DEFAULT_HUB_URL
#error "TALLOWIN_DEFAULT_HUB_URL comes from the build (src/hub/deps.cmake)"
#endif

namespace tallowin::hub {
namespace {


bool blank(std::string_view text) { return base::trim(text).empty(); }

using config::read_document;

const base::toml::Table* section(const std::optional<base::toml::Table>& doc, std::string_view name) {
    if (!doc) return nullptr;
    const auto* node = doc->get(name);
    return node ? node->as_table() : nullptr;
}

std::optional<std::string> text_key(const base::toml::Table* table, std::string_view key) {
    if (!table) return std::nullopt;
    const auto* node = table->get(key);
    if (!node) return std::nullopt;
    return node->value_exact<std::string>();
}

// Set, valid UTF-8 and not blank.
std::optional<std::string> nonblank_override(std::string_view key) {
    auto value = config::env_override(key);
    if (!value || blank(*value)) return std::nullopt;
    return value;
}

std::string trimmed_grpc(std::string_view text) { return std::string(without_trailing_slashes(base::trim(text))); }

} // namespace

std::string normalize_hub_url(std::string_view text) {
    const std::string_view url = without_trailing_slashes(base::trim(text));
    if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
    return "https://" + std::string(url);
}

namespace {

// The part of an address that hub_key lower-cases.
std::string_view host_part(std::string_view text) {
    text = base::trim(text);
    if (text.starts_with("https://"))
        text.remove_prefix(8);
    else if (text.starts_with("http://"))
        text.remove_prefix(7);
    return text.substr(0, text.find('/'));
}

} // namespace

std::string hub_key(std::string_view text) {
    return platform::text::ascii_lower(host_part(text));
}

bool same_hub_key(std::string_view a, std::string_view b) {
    return platform::text::equal_ignoring_ascii_case(host_part(a), host_part(b));
}

std::string default_hub_url() { return normalize_hub_url(TALLOWIN_DEFAULT_HUB_URL); }

HubConfig HubConfig::load() { return load_from(config::file_path()); }

HubConfig HubConfig::load_from(const std::optional<std::filesystem::path>& file) {
    HubConfig c;
    const auto doc = read_document(file);
    const auto* hub = section(doc, "hub");
    if (auto url = text_key(hub, "url"); url && !blank(*url)) c.url = normalize_hub_url(*url);
    if (auto meridel = text_key(hub, "meridel"); meridel && !blank(*meridel))
        c.meridel = std::string(base::trim(*meridel));
    if (auto grpc = text_key(hub, "grpc_url"); grpc && !blank(*grpc)) c.grpc_url = trimmed_grpc(*grpc);

    if (auto url = nonblank_override("HUB_URL")) config::shadow_with(c.url, c.env_shadow.url, normalize_hub_url(*url));
    if (auto meridel = nonblank_override("HUB_MERIDEL"))
        config::shadow_with(c.meridel, c.env_shadow.meridel, std::optional<std::string>(base::trim(*meridel)));
    if (auto grpc = nonblank_override("HUB_GRPC_URL"))
        config::shadow_with(c.grpc_url, c.env_shadow.grpc_url, std::optional<std::string>(trimmed_grpc(*grpc)));
    return c;
}

namespace {

// A variable's value stays out of the file while the setting still holds it.
base::toml::Table hub_section(const HubConfig& c) {
    using config::persistent;
    base::toml::Table t;
    t.insert("url", persistent(c.url, c.env_shadow.url));
    if (const auto& meridel = persistent(c.meridel, c.env_shadow.meridel)) t.insert("meridel", *meridel);
    if (const auto& grpc = persistent(c.grpc_url, c.env_shadow.grpc_url)) t.insert("grpc_url", *grpc);
    return t;
}

void log_save(const base::Result<std::filesystem::path>& written) {
    if (!written) base::log::warn(kHubLog, "hub :: could not save [hub]: {}", written.error().message);
}

} // namespace

void HubConfig::save() const { log_save(config::write_section("hub", hub_section(*this))); }

void HubConfig::save_to(const std::filesystem::path& file) const {
    log_save(config::write_section_at(file, "hub", hub_section(*this)));
}

TorvaneSettings TorvaneSettings::load() { return load_from(config::file_path()); }

TorvaneSettings TorvaneSettings::load_from(const std::optional<std::filesystem::path>& file) {
    TorvaneSettings s;
    std::optional<std::string> file_pat, env_pat, plain_token;
    bool rest_given = false;

    const auto doc = read_document(file);
    const auto* torvane = section(doc, "torvane");
    if (auto rest = text_key(torvane, "rest")) {
        rest_given = !blank(*rest);
        s.rest = std::move(*rest);
    }
    if (auto grpc = text_key(torvane, "grpc")) s.grpc = std::move(*grpc);
    file_pat = text_key(torvane, "pat");

    if (auto rest = config::env_override("TORVANE_URL"); rest && !rest->empty()) {
        s.rest = std::move(*rest);
        rest_given = true;
    }
    if (auto grpc = config::env_override("TORVANE_GRPC"); grpc && !grpc->empty()) s.grpc = std::move(*grpc);
    env_pat = config::env_override("TORVANE_PAT");
    if (const char* token = std::getenv("TORVANE_TOKEN"); token && base::valid_utf8(token)) plain_token = token;

    auto given = [](const std::optional<std::string>& t) { return t && !t->empty(); };
    if (given(env_pat))
        s.token = env_pat;
    else if (given(plain_token))
        s.token = plain_token;
    else
        s.token = file_pat;
    s.configured = given(file_pat) || given(env_pat) || (given(plain_token) && rest_given);
    return s;
}

} // namespace tallowin::hub
