/*
 * Test doubles for the plug-in registry, with helpers that build small sets of them. `make_set`
 * hands ownership of the stubs to a `PluginSet` and keeps raw pointers beside it, so a test can
 * change a stub after registration and see the registry react. Calls arrive through the const
 * `Plugin` interface, possibly on several threads, so the record is mutable and guarded by a
 * mutex. The pointers are good only while the registry lives.
 */
#pragma once
// A plug-in that answers from fields a test sets: name, on or off, its verbs,
// its refusal and its preface. Calls are recorded.

#include "plugins/registry.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plugins_test {

namespace plugins = tallowin::plugins;

struct StubCall {
    std::string verb;
    // JSON text, not a value, so a test can compare it with a plain string.
    std::string args;
    std::optional<std::string> folder;
};

class StubPlugin final : public plugins::Plugin {
public:
    StubPlugin(std::string name, std::vector<plugins::VerbSpec> verbs) : name_(std::move(name)), verbs_(std::move(verbs)) {}

    std::string_view name() const override { return name_; }
    bool enabled() const override { return on.load(); }
    std::vector<plugins::VerbSpec> verbs() const override { return verbs_; }
    std::expected<std::string, std::string> call(std::string_view verb, const base::json::Value& args,
                                                 std::optional<std::string> folder) const override {
        std::lock_guard lock(mutex_);
        // Recorded before `fail` is looked at, so a failing call leaves a trace too. The verb is
        // copied because the view may not outlive the call.
        calls_.push_back({std::string(verb), base::json::write(args), std::move(folder)});
        if (fail) return std::unexpected(*fail);
        return "ran " + std::string(verb);
    }
    std::optional<std::string> surface_check() const override { return refusal; }
    std::optional<std::string> preface() const override { return guidance; }

    // Returns a copy made under the lock, so the caller can read it while other calls are still
    // being added.
    std::vector<StubCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::atomic<bool> on{true};
    // Unlike `on`, these three are plain fields without a lock: set them before other threads use
    // the stub.
    std::optional<std::string> fail;
    std::optional<std::string> refusal;
    std::optional<std::string> guidance;

private:
    std::string name_;
    std::vector<plugins::VerbSpec> verbs_;
    mutable std::mutex mutex_;
    mutable std::vector<StubCall> calls_;
};

// The last field is the write flag, false here and true in `write_verb`; it is what `verb_writes`
// and the `[confirm]` mark go by.
inline plugins::VerbSpec read_verb(std::string name, std::string description = "reads",
                                   std::string schema = "{}") {
    return {std::move(name), std::move(description), std::move(schema), false};
}
inline plugins::VerbSpec write_verb(std::string name, std::string description = "writes",
                                    std::string schema = "{}") {
    return {std::move(name), std::move(description), std::move(schema), true};
}

// The registry and raw pointers to its stubs, in registration order.
struct StubSet {
    std::shared_ptr<plugins::PluginSet> registry;
    std::vector<StubPlugin*> stubs;
};

inline StubSet make_set(std::vector<std::unique_ptr<StubPlugin>> plugins) {
    StubSet set;
    std::vector<std::unique_ptr<plugins::Plugin>> owned;
    for (auto& p : plugins) {
        // The pointer has to be taken before the move on the next line, which leaves `p` empty.
        set.stubs.push_back(p.get());
        owned.push_back(std::move(p));
    }
    set.registry = std::make_shared<plugins::PluginSet>(std::move(owned));
    return set;
}

// The two forge plug-ins (same name, vibes first) and a chat plug-in.
inline StubSet forge_and_chat() {
    std::vector<std::unique_ptr<StubPlugin>> list;
    list.push_back(std::make_unique<StubPlugin>(
        "kilnor", std::vector<plugins::VerbSpec>{read_verb("kilnor.vibes", "lists vibes", "{repo?}"),
                                                 write_verb("kilnor.vibe_create", "opens a vibe", "{title}")}));
    list.push_back(std::make_unique<StubPlugin>(
        "kilnor", std::vector<plugins::VerbSpec>{read_verb("kilnor.repos", "lists repositories"),
                                                 read_verb("kilnor.tree", "lists files", "{repo, path?}")}));
    list.push_back(std::make_unique<StubPlugin>(
        "parlen", std::vector<plugins::VerbSpec>{write_verb("parlen.send", "sends a message", "{to, text}")}));
    return make_set(std::move(list));
}

} // namespace plugins_test
