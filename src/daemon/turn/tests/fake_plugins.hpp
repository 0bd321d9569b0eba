/*
 * Stands in for a real plug-in in tests: a call looks its verb up under the lock, falls back to
 * the default answer, and runs the chosen answer with the lock released. The counters and the gate
 * share one mutex, so a test thread can read them or open the gate while calls are blocked on
 * other threads. Answers are stored without that lock, so install them before anything calls the
 * plug-in. The free functions build a plug-in set around one fake, and the verb specs to give it.
 */
#pragma once
// A plug-in whose verbs answer from a table: a fixed text, an exception, or
// a wait on a gate the test opens. It counts calls and the most in flight.

#include "plugins/registry.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tallowin::daemon::testing {

class FakePlugin final : public plugins::Plugin {
  public:
    using Answer = std::function<std::expected<std::string, std::string>(const base::json::Value& args)>;

    FakePlugin(std::string name, std::vector<plugins::VerbSpec> verbs) : name_(std::move(name)), verbs_(std::move(verbs)) {}

    // Every verb answers this way unless `answer_for` says otherwise.
    void answer(Answer a) { default_ = std::move(a); }
    void answer_for(std::string verb, Answer a) { answers_[std::move(verb)] = std::move(a); }

    // Calls that wait block until `open_gate`.
    void open_gate() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // The returned answer holds `this`, so it must not outlive the plug-in. The flag is tested
    // under the lock: a call that comes after the gate opened returns at once, and nothing closes
    // the gate again.
    Answer waiting(std::string text) {
        return [this, text = std::move(text)](const base::json::Value&) -> std::expected<std::string, std::string> {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return open_; });
            return text;
        };
    }

    [[nodiscard]] std::size_t calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    [[nodiscard]] std::size_t in_flight() const {
        std::lock_guard lock(mutex_);
        return in_flight_;
    }
    [[nodiscard]] std::size_t most_in_flight() const {
        std::lock_guard lock(mutex_);
        return most_;
    }

    std::string_view name() const override { return name_; }
    bool enabled() const override { return true; }
    std::vector<plugins::VerbSpec> verbs() const override { return verbs_; }
    std::optional<std::string> surface_check() const override { return std::nullopt; }
    std::expected<std::string, std::string> call(std::string_view verb, const base::json::Value& args,
                                                 std::optional<std::string>) const override {
        // Copied out under the lock but run after its release: an answer made by `waiting` locks
        // the same mutex and would deadlock if it were still held.
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            ++calls_;
            // Two overlapping calls take the count to 2, and `most_` stays 2 after both have left.
            most_ = std::max(most_, ++in_flight_);
            const auto found = answers_.find(std::string(verb));
            answer = found != answers_.end() ? found->second : default_;
        }
        // Lowers the count on each way out, an answer that throws included.
        struct Leave {
            const FakePlugin* self;
            ~Leave() {
                std::lock_guard lock(self->mutex_);
                --self->in_flight_;
            }
        } leave{this};
        if (!answer) return std::string(verb) + " answered";
        return answer(args);
    }

  private:
    std::string name_;
    std::vector<plugins::VerbSpec> verbs_;
    Answer default_;
    std::map<std::string, Answer> answers_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    mutable std::size_t calls_ = 0;
    mutable std::size_t in_flight_ = 0;
    mutable std::size_t most_ = 0;
};

// A set of one fake plug-in; the plug-in stays reachable through `fake`.
struct FakeSet {
    FakePlugin* fake = nullptr;
    plugins::SharedPlugins set;
};

inline FakeSet fake_set(std::string name, std::vector<plugins::VerbSpec> verbs) {
    auto plugin = std::make_unique<FakePlugin>(std::move(name), std::move(verbs));
    FakeSet out;
    // Taken before the owner is moved into the list. The set owns the object, so the pointer holds
    // only while `set` or a copy of it lives.
    out.fake = plugin.get();
    std::vector<std::unique_ptr<plugins::Plugin>> list;
    list.push_back(std::move(plugin));
    out.set = std::make_shared<const plugins::PluginSet>(std::move(list));
    return out;
}

inline plugins::VerbSpec read_verb(std::string name, std::string schema = "{}") {
    return {std::move(name), "reads", std::move(schema), false};
}
inline plugins::VerbSpec write_verb(std::string name, std::string schema = "{}") {
    return {std::move(name), "changes", std::move(schema), true};
}

} // namespace tallowin::daemon::testing
