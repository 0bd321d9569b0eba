#pragma once
// The hosted-service plug-ins the Daemon offers its AI: the interface each
// implements, the registry built once at start-up, and the dispatcher that
// runs a verb by its full name ("kilnor.vibes") and words every failure as
// one sentence that begins with the tool text.
//
// The registry never changes once built and is shared read-only between the
// Daemon's threads; what changes is each plug-in's `enabled`, asked afresh at
// every dispatch and every tool list.

#include "plugins/util/child.hpp"

#include "base/json.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tallowin::plugins {

struct VerbSpec {
    std::string name;        // full: plug-in name, ".", verb
    std::string description; // one line
    std::string args_schema; // a compact sketch of the args object, "{}" for none
    bool writes = false;     // changes things: never runs without the operator's click
};

// Implementations must be safe to call from several threads at once.
class Plugin {
public:
    virtual ~Plugin() = default;
    // The text before the "." of each verb; two plug-ins may share it.
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Whether calls can be served now; answered from memory, never fails.
    [[nodiscard]] virtual bool enabled() const = 0;
    // Asked once, at registration, in the order the verbs are listed.
    [[nodiscard]] virtual std::vector<VerbSpec> verbs() const = 0;
    // Runs `verb` (the full name as the AI wrote it); only asked while enabled.
    [[nodiscard]] virtual std::expected<std::string, std::string>
    call(std::string_view verb, const base::json::Value& args, std::optional<std::string> working_folder) const = 0;
    // The same, where what the call runs on its own in the working folder
    // (git reading the checkout) runs confined by `confine`; a plug-in that
    // runs no local program keeps this.
    [[nodiscard]] virtual std::expected<std::string, std::string>
    call_confined(std::string_view verb, const base::json::Value& args, std::optional<std::string> working_folder,
                  const util::ChildConfiner& /*confine*/) const {
        return call(verb, args, std::move(working_folder));
    }
    // Why the plug-in is off; nothing when it cannot say.
    [[nodiscard]] virtual std::optional<std::string> surface_check() const = 0;
    // Guidance printed after the verb lines while the plug-in is on.
    [[nodiscard]] virtual std::optional<std::string> preface() const { return std::nullopt; }
    // Why `args` can never be run by `verb`, found without asking the
    // service: a card is not offered for a call its click would only refuse.
    [[nodiscard]] virtual std::optional<std::string> args_refusal(std::string_view /*verb*/,
                                                                  const base::json::Value& /*args*/) const {
        return std::nullopt;
    }
};

struct RegisteredVerb {
    VerbSpec spec;
    std::size_t plugin = 0; // position in PluginSet::plugins()
};

// The result of running a tool: the answer, or the error sentence.
struct ToolOutcome {
    std::string text;
    bool ok = false;
    friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

class PluginSet {
public:
    // Registers every plug-in's verbs in order; a name declared twice keeps
    // the first and logs a warning.
    explicit PluginSet(std::vector<std::unique_ptr<Plugin>> plugins);

    [[nodiscard]] const RegisteredVerb* find(std::string_view verb) const;
    [[nodiscard]] const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
    [[nodiscard]] const std::vector<RegisteredVerb>& verbs() const { return verbs_; }

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<RegisteredVerb> verbs_;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

using SharedPlugins = std::shared_ptr<const PluginSet>;

// A verb's `writes`; true without a registry or for an unknown verb, so such a
// call always waits for the operator.
[[nodiscard]] bool verb_writes(const PluginSet* registry, std::string_view verb);
[[nodiscard]] std::optional<std::string> verb_args_schema(const PluginSet* registry, std::string_view verb);

// The refusal of a call no plug-in offers (no set, no such plug-in, no such
// verb), as dispatch words it; none for a verb the set knows. Nothing is run.
[[nodiscard]] std::optional<ToolOutcome> unknown_tool(const PluginSet* registry, std::string_view tool);
// The refusal of a call no click could run: an unknown tool, or arguments its
// plug-in refuses without asking the service.
[[nodiscard]] std::optional<ToolOutcome> unrunnable_call(const PluginSet* registry, std::string_view tool,
                                                         const base::json::Value& args);

// Runs one verb, what it runs in the working folder confined by `confine`;
// every failure has `ok` false and begins "{tool}: ".
[[nodiscard]] ToolOutcome dispatch(const PluginSet* registry, std::string_view tool, const base::json::Value& args,
                                   const std::optional<std::string>& working_folder,
                                   const util::ChildConfiner& confine = {});

// "{prefix} is not available right now: {reason}".
[[nodiscard]] std::string unavailable_note(std::string_view prefix, const Plugin& plugin);

// The names of the plug-ins that are on, in order, each once.
[[nodiscard]] std::vector<std::string_view> names_on(const PluginSet& registry);
// The same from answers already asked, one per plug-in.
[[nodiscard]] std::vector<std::string_view> names_on(const PluginSet& registry, const std::vector<bool>& on);

} // namespace tallowin::plugins
