#pragma once
// Plug-in reads fired by one reply run together on a thread of their own, so
// the turn loop never waits for the network: at most 12 per turn, at most 8
// at a time in the whole process, all under one deadline. Their outcomes come
// back to the brain as one follow-up whose size is bounded, with fair shares
// so that no single answer crowds the others out.

#include "daemon/tools/command.hpp"
#include "daemon/turn/effect_handles.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tallowin::daemon {

inline constexpr std::size_t kReadsPerTurn = 12;
inline constexpr std::size_t kWorkersPerBatch = 8;
inline constexpr std::size_t kReadsInFlight = 8;
inline constexpr std::size_t kFeedbackBudget = 16'000;
inline constexpr std::size_t kReadShare = 6'000;
inline constexpr std::size_t kLabelLimit = 160;

struct PluginRead {
    std::string verb;  // full verb name, "kilnor.repo"
    std::string title; // the call's title
    base::json::Value args;
};

struct ReadOutcome {
    std::string title;
    std::string text;
    bool ok = false;
    friend bool operator==(const ReadOutcome&, const ReadOutcome&) = default;
};

// What every read of one batch shares.
struct ReadContext {
    std::optional<std::string> working_folder;
    plugins::SharedPlugins plugins;
    plugins::util::ChildConfiner confine; // what a read runs in the folder; none: as it is
};

struct PluginBatchJob {
    std::string label;
    std::vector<PluginRead> reads;   // at most 12, never empty
    std::vector<PluginRead> not_run; // the turn's reads past the 12th
    ReadContext context;
    TurnOrigin origin;
    WorkerHandles handles;
    SpawnThread spawn = spawn_detached_thread;
    BatchTiming timing;
};

// One read through the plug-in dispatcher, holding a place among the 8 in
// flight; a read that throws becomes a failed outcome.
[[nodiscard]] ToolOutcome run_plugin_read(const ReadContext& context, const PluginRead& read);

// One outcome per read, in the order of the list, on up to 8 worker threads.
[[nodiscard]] std::vector<ReadOutcome> read_plugins(std::vector<PluginRead> reads, ReadContext context,
                                                    const SpawnThread& spawn = spawn_detached_thread,
                                                    const BatchTiming& timing = {});

// Every outcome under "### {title} ({state})\n", its text within a fair share
// of the 16,000-character budget, joined by empty lines.
[[nodiscard]] std::string batch_feedback(const std::vector<ReadOutcome>& outcomes);

// The summary of a turn's reads: the one title, or "{n} reads: {verbs}".
[[nodiscard]] std::string batch_label(const std::vector<PluginRead>& reads);

// The body of "daemon-plugin-batch": runs the reads, records one untrusted
// line and hands the feedback back to the brain.
void plugin_batch(PluginBatchJob job);

// Keeps the `plugin` calls of the list and starts their batch; returns at once.
bool start_plugin_batch(const EffectHandles& handles, std::vector<ToolCall> reads, const TurnOrigin& origin);

} // namespace tallowin::daemon
