#pragma once
// The destructive-command gate: before the Daemon runs a command it decides
// run, wait for the user's click, or refuse. Fixed rules first (always
// refused, context rules), then a cache of earlier verdicts, then the gate
// model with the dangerous-pattern list as its fallback. What the Daemon runs
// on its own waits for the user's click when the model clears a dangerous
// fragment or the command hides the words it runs; with no model to ask, it
// runs only on the Daemon's proof, made where the job was made, that its
// words show it only reads.

#include "ai/llm.hpp"
#include "daemon/brain/tool_call.hpp"
#include "daemon/budget.hpp"
#include "daemon/turn/context_gate.hpp"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tallowin::daemon {

// Who wants the command run: the user by approving its card, or the Daemon on its own.
enum class Requester { Operator, SelfEffect };

class DestructiveGate {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Settings {
        std::string model;                            // the gate role's model
        std::optional<ProtectedRoots> protected_roots; // only while escalation is enabled
        std::chrono::milliseconds timeout{20'000};
        std::shared_ptr<ai::LlmClient> client; // none: the gate role is off or could not be built
        bool classifier_enabled = true;        // destructive_gate_enabled
        std::shared_ptr<Budget> budget;        // books the classifier's usage
        std::optional<std::filesystem::path> home;
        std::vector<std::filesystem::path> own_folders; // app_own_folders(): secrets too
        Clock clock = [] { return std::chrono::steady_clock::now(); };
    };

    static constexpr std::size_t kCapacity = 256;
    static constexpr std::chrono::seconds kCacheLife{600};

    explicit DestructiveGate(Settings settings);

    // The verdict on one command line run in `cwd` (when known). Blocks for
    // at most the gate's timeout when the model is asked. Never fails.
    // `shown_to_only_read`: the Daemon's own check showed that the command
    // only reads, where it reads; the gate never makes that proof itself.
    [[nodiscard]] CommandVerdict check(std::string_view command, const std::optional<std::filesystem::path>& cwd,
                                       Requester who, bool shown_to_only_read = false);

    // A `terminal` call judged whole: its command, and its stdin too when a
    // shell reads it; a self-effect that changes how programs are found or
    // loaded (LD_*, BASH_ENV, ENV, PATH, IFS, PROMPT_COMMAND) escalates.
    [[nodiscard]] CommandVerdict check_terminal(const Terminal& call, const std::optional<std::filesystem::path>& cwd,
                                                Requester who, bool shown_to_only_read = false);

    [[nodiscard]] std::size_t cached() const;

  private:
    struct Cached {
        CommandVerdict verdict;
        std::chrono::steady_clock::time_point stored_at;
    };
    struct ModelVerdict {
        bool destructive = false;
        float confidence = 0.5f;
        std::string reason;
    };

    [[nodiscard]] std::optional<CommandVerdict> lookup(const std::string& key);
    void store(const std::string& key, const CommandVerdict& verdict);
    [[nodiscard]] std::optional<ModelVerdict> classify(const std::string& key);

    Settings settings_;
    mutable std::mutex mutex_;
    std::deque<std::string> order_; // least recently used first
    std::unordered_map<std::string, Cached> verdicts_;
};

// Whether a command's standard input is run as a script: its interpreter is
// a shell (sh, bash, dash, zsh) or the command names one.
[[nodiscard]] bool stdin_is_script(std::string_view shell, std::string_view command);

// "<label>: <escalated|refused> — <reason> (source: <source>, confidence <0.00>)".
[[nodiscard]] std::string refusal_text(std::string_view label, const CommandVerdict& verdict);

// The classifier's two messages for a key.
[[nodiscard]] std::string classifier_system_prompt();
[[nodiscard]] std::string classifier_user_prompt(std::string_view key);

} // namespace tallowin::daemon
