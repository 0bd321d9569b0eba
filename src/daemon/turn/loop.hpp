#pragma once
// The turn loop, body of "daemon-brain": one trigger at a time through the
// gates and the budget to the brain, the reply into the chat, and between
// triggers the schedule, reflection and compaction steps.

#include "daemon/daemon.hpp"
#include "daemon/tools/command.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::daemon {

// Returns when `stop` is set or the scanner has closed the turn channel.
void turn_loop(TurnLoopInputs inputs);

inline constexpr std::string_view kNoModelText =
    "I can't answer you or watch the terminal until a model is set up for me: choose one in Settings → daemon, "
    "under “where it thinks”.";

// What the user is told when a call reached no model: with the computer's own
// gateway (what runs when nothing else is set up) the plain sentence above,
// whose words name no provider; else the client's error and where to look.
[[nodiscard]] std::string brain_unreached_text(const ai::LlmClient& brain, const std::string& error);

// Several results as one: the output of each under its own "### <title>
// (ok|failed)" heading, ok when all were, the deepest chain and any outside
// text kept; one result is itself.
[[nodiscard]] ToolResultMsg fold_results(std::vector<ToolResultMsg> results);

// How long a turn's results wait for the last of these effects: the longest
// command's own time limit and a few seconds, at least 30 s.
[[nodiscard]] std::chrono::seconds results_wait(const std::vector<ToolCall>& effects);

// "📊 <model> · in:<n> out:<n> cache_r:<n> cache_w:<n> ≈$<cost>", the cost
// being what the budget booked for the call; none without usage or when
// every count is 0.
[[nodiscard]] std::optional<std::string> usage_line(const std::optional<std::string>& model,
                                                    const std::optional<ai::LlmUsage>& usage, double booked_usd);

// The transcript range a reply of this many prompt tokens would compact, or none.
struct CompactionRange {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const CompactionRange&, const CompactionRange&) = default;
};
[[nodiscard]] std::optional<CompactionRange> compaction_range(std::size_t lines, std::size_t summarized,
                                                              std::size_t keep_tail);

struct CompactionJob {
    std::string chat;
    std::string prior_summary;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<ChatLog> chat_log;
    std::shared_ptr<SharedView> view;
    std::shared_ptr<Budget> budget;
    std::size_t end = 0;
    std::size_t start = 0;
    std::size_t keep_tail = 0;
    // The transcript's `dropped` when the range was taken.
    std::uint64_t dropped = 0;
    bool outside_text = false;
};

// Folds the job's chat into the running summary through the gate model.
void compact(CompactionJob job);

// A `terminal` self-effect, run off the turn loop: the command through the
// destructive gate, its report as a Tool line, then back to the brain.
struct TerminalEffectJob {
    CommandRequest request;
    std::shared_ptr<Gate> gate;
    std::string label;
    TurnOrigin origin;
    WorkerHandles handles;
    // Once its report is in the chat: what it needed beyond the sandbox, as a held card.
    std::function<void(const ToolOutcome&)> after;
};
void run_effect_terminal(TerminalEffectJob job);

} // namespace tallowin::daemon
