#include "plugins/registry.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins {
namespace {

constexpr std::string_view kLog = "tallowin::plugins";

std::string join(const std::vector<std::string_view>& names) {
    std::string out;
    for (const auto name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

ToolOutcome refusal(std::string_view tool, std::string_view message) {
    std::string text(tool);
    text += ": ";
    text += message;
    return {std::move(text), false};
}

// A verb the registry does not know, under a prefix some plug-ins bear.
std::string unknown_verb(const PluginSet& registry, std::string_view tool, std::string_view prefix) {
    const auto& plugins = registry.plugins();
    std::vector<bool> on(plugins.size(), false);
    const Plugin* first = nullptr;
    bool any_on = false;
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        if (plugins[i]->name() != prefix) continue;
        if (!first) first = plugins[i].get();
        on[i] = plugins[i]->enabled();
        any_on = any_on || on[i];
    }
    if (!any_on) return unavailable_note(prefix, *first);
    std::vector<std::string_view> names;
    for (const auto& verb : registry.verbs())
        if (on[verb.plugin]) names.emplace_back(verb.spec.name);
    if (names.empty()) return fmt::format("unknown tool `{}` — {} offers no tools yet", tool, prefix);
    return fmt::format("unknown tool `{}` — {} has: {}", tool, prefix, join(names));
}

} // namespace

PluginSet::PluginSet(std::vector<std::unique_ptr<Plugin>> plugins) : plugins_(std::move(plugins)) {
    for (std::size_t i = 0; i < plugins_.size(); ++i) {
        for (auto& spec : plugins_[i]->verbs()) {
            if (const auto found = index_.find(spec.name); found != index_.end()) {
                const std::size_t first = verbs_[found->second].plugin;
                base::log::warn(kLog, "plugins :: `{}` is declared by both `{}` (#{}) and `{}` (#{}) — keeping the first",
                                spec.name, plugins_[first]->name(), first, plugins_[i]->name(), i);
                continue;
            }
            index_.emplace(spec.name, verbs_.size());
            verbs_.push_back({std::move(spec), i});
        }
    }
}

const RegisteredVerb* PluginSet::find(std::string_view verb) const {
    const auto found = index_.find(verb);
    return found == index_.end() ? nullptr : &verbs_[found->second];
}

bool verb_writes(const PluginSet* registry, std::string_view verb) {
    const RegisteredVerb* found = registry ? registry->find(verb) : nullptr;
    return !found || found->spec.writes;
}

std::optional<std::string> verb_args_schema(const PluginSet* registry, std::string_view verb) {
    const RegisteredVerb* found = registry ? registry->find(verb) : nullptr;
    if (!found) return std::nullopt;
    return found->spec.args_schema;
}

std::string unavailable_note(std::string_view prefix, const Plugin& plugin) {
    std::string reason = "not signed in or not on this Meridel";
    if (auto why = plugin.surface_check(); why && !base::trim(*why).empty()) reason = std::move(*why);
    return fmt::format("{} is not available right now: {}", prefix, reason);
}

std::vector<std::string_view> names_on(const PluginSet& registry, const std::vector<bool>& on) {
    std::vector<std::string_view> names;
    const auto& plugins = registry.plugins();
    for (std::size_t i = 0; i < plugins.size() && i < on.size(); ++i) {
        if (!on[i]) continue;
        const std::string_view name = plugins[i]->name();
        if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    }
    return names;
}

std::vector<std::string_view> names_on(const PluginSet& registry) {
    std::vector<bool> on;
    for (const auto& plugin : registry.plugins()) on.push_back(plugin->enabled());
    return names_on(registry, on);
}

std::optional<ToolOutcome> unknown_tool(const PluginSet* registry, std::string_view tool) {
    if (!registry) return refusal(tool, "no plugins configured — enable it under [plugins] in config.toml");
    const auto dot = tool.find('.');
    if (dot == std::string_view::npos)
        return refusal(tool,
                       fmt::format("plugin dispatch: `{}` has no '.'-namespace prefix (expected `<plugin>.<verb>`)", tool));
    if (dot == 0) return refusal(tool, fmt::format("plugin dispatch: `{}` has an empty plugin prefix", tool));
    if (registry->find(tool)) return std::nullopt;
    const std::string_view prefix = tool.substr(0, dot);
    const auto& plugins = registry->plugins();
    const bool named = std::ranges::any_of(plugins, [&](const auto& p) { return p->name() == prefix; });
    if (named) return refusal(tool, unknown_verb(*registry, tool, prefix));
    const auto on = names_on(*registry);
    return refusal(tool, fmt::format("plugin dispatch: no plugin named `{}` for tool `{}` (plugins: {})", prefix, tool,
                                     on.empty() ? std::string("none are on right now") : join(on)));
}

std::optional<ToolOutcome> unrunnable_call(const PluginSet* registry, std::string_view tool,
                                           const base::json::Value& args) {
    if (auto refused = unknown_tool(registry, tool)) return refused;
    const RegisteredVerb* verb = registry->find(tool);
    if (auto why = registry->plugins()[verb->plugin]->args_refusal(tool, args)) return refusal(tool, *why);
    return std::nullopt;
}

ToolOutcome dispatch(const PluginSet* registry, std::string_view tool, const base::json::Value& args,
                     const std::optional<std::string>& working_folder, const util::ChildConfiner& confine) {
    if (auto refused = unknown_tool(registry, tool)) return std::move(*refused);
    const RegisteredVerb* verb = registry->find(tool);
    const Plugin& plugin = *registry->plugins()[verb->plugin];
    if (!plugin.enabled()) return refusal(tool, unavailable_note(tool.substr(0, tool.find('.')), plugin));
    auto answer = plugin.call_confined(tool, args, working_folder, confine);
    if (!answer) return refusal(tool, answer.error());
    return {std::move(*answer), true};
}

} // namespace tallowin::plugins
