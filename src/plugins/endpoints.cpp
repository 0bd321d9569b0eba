#include "plugins/endpoints.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include "config.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace tallowin::plugins {
namespace {

bool blank(std::string_view text) { return base::trim(text).empty(); }

using config::read_document;

std::vector<std::string> enabled_list(const base::toml::Table* plugins) {
    std::vector<std::string> names;
    const auto* list = plugins ? plugins->get_as<::toml::array>("enabled") : nullptr;
    if (!list) return names;
    for (const auto& item : *list)
        if (const auto* name = item.as_string()) names.push_back(name->get());
    return names;
}

std::optional<PluginEndpoint> from_table(const base::toml::Table* plugins, std::string_view name) {
    const auto* table = plugins ? plugins->get_as<::toml::table>(name) : nullptr;
    if (!table) return std::nullopt;
    const auto* base_url = table->get_as<std::string>("base_url");
    if (!base_url) return std::nullopt;
    const auto* pat = table->get_as<std::string>("pat");
    return PluginEndpoint{base_url->get(), pat ? pat->get() : std::string()};
}

// `key` of the environment, unless it is missing or blank.
std::optional<std::string> override_of(std::string_view key) {
    auto value = config::env_override(key);
    if (!value || blank(*value)) return std::nullopt;
    return value;
}

std::optional<PluginEndpoint> endpoint(const base::toml::Table* plugins, const std::vector<std::string>& enabled,
                                       std::string_view name, std::string_view env_name) {
    std::optional<PluginEndpoint> found = from_table(plugins, name);
    if (auto url = override_of(std::string(env_name) + "_URL")) {
        if (!found) found.emplace();
        found->base_url = std::move(*url);
    }
    if (auto pat = override_of(std::string(env_name) + "_PAT")) {
        if (!found) found.emplace();
        found->pat = std::move(*pat);
    }
    const bool listed = std::ranges::any_of(
        enabled, [&](const std::string& item) { return platform::text::equal_ignoring_ascii_case(item, name); });
    if (!found || !listed || blank(found->base_url)) return std::nullopt;
    return found;
}

} // namespace

ExplicitEndpoints read_explicit_endpoints(const std::optional<std::filesystem::path>& file) {
    const auto doc = read_document(file);
    const base::toml::Table* plugins = doc ? doc->get_as<::toml::table>("plugins") : nullptr;
    const auto enabled = enabled_list(plugins);
    return {endpoint(plugins, enabled, "epistra", "EPISTRA"), endpoint(plugins, enabled, "torvane", "TORVANE")};
}

ExplicitEndpoints read_explicit_endpoints() { return read_explicit_endpoints(config::file_path()); }

} // namespace tallowin::plugins
