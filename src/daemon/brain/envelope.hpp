#pragma once
// The brain's reply: free text from the model turned into speech, buttons and
// self-effects. The reading is lenient where models are sloppy (prose around
// the JSON, loose plug-in calls, one broken list entry) and strict where a
// wrong value could act: a reply with nothing readable is an error.

#include "ai/llm.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "daemon/brain/tool_call.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::daemon {

// One proposed button as the brain writes it; `kind` is judged when the button is made.
struct WireAction {
    std::string label;
    std::string kind;
    std::optional<ToolCall> tool;
    std::optional<std::string> prompt;
};

enum class ActionKind { Affirm, Custom, Dismiss };

// One button under a Daemon chat line.
struct ProposedAction {
    std::string id; // random version-4 UUID, hyphenated, lower case
    std::string label;
    ActionKind kind = ActionKind::Dismiss;
    std::optional<ToolCall> tool; // Affirm and Custom
    std::string prompt;           // Custom; empty when none
    // Captured when the button is prepared: the folder the Daemon followed then (itself maybe none).
    std::optional<std::optional<std::string>> cwd;
};

// A kept action becomes a button with a fresh id; an affirm or custom without
// a tool, and an unknown kind, become nothing.
[[nodiscard]] std::optional<ProposedAction> into_proposed(WireAction action);

struct BrainEnvelope {
    bool speak = false;
    std::string body;
    std::vector<WireAction> actions;
    std::vector<ToolCall> effects;
    std::vector<std::string> refused; // a sentence for each effect that did not read

    // Reads a trimmed, non-empty reply; the error is the reason without a prefix.
    [[nodiscard]] static base::Result<BrainEnvelope> parse(std::string_view reply);
};

// Rewrites loosely written plug-in calls ({"kind":"x.y", ...}) into the one
// canonical form {"kind":"plugin","tool":"x.y","args":{...}}.
void normalize_plugin_call(base::json::Value& value);
// The same for every effect and every action's tool of a parsed reply.
void normalize_envelope_tools(base::json::Value& reply);

// Lists read entry by entry: null is absent; a malformed entry is dropped with
// a warning; any other value than an array or null is an error.
// Effects that do not read add a sentence each to `refused`, when given.
// The text a reply was read from, so that a refusal names a value as the
// model wrote it; `rescued` holds where a number JSON does not allow was put
// in quotes.
struct ReplySource {
    std::string_view text;
    std::vector<std::size_t> rescued;
};
[[nodiscard]] base::Result<std::vector<ToolCall>> read_effects(const base::json::Value& value,
                                                               std::vector<std::string>* refused = nullptr,
                                                               const ReplySource* source = nullptr);
// "I did not do `schedule_every` from my reply: `interval_secs` is `-5`, but
// it takes a whole number of 0 or more." for an entry and its error.
[[nodiscard]] std::string refusal_sentence(const base::json::Value& entry, const std::string& error,
                                           const ReplySource* source = nullptr);
// The text with the numbers JSON does not allow (bare NaN and Infinity in any
// spelling, hexadecimal, leading zeros, a leading plus, `.5`, `1_000`,
// `1,000` as a member's value, digits of another script, numbers past a
// double's range) put in quotes, so the one field fails rather than the whole
// text; none when there was nothing to quote. `rescued`, when given, gets the
// offset of each opening quote added.
[[nodiscard]] std::optional<std::string> quote_unreadable_numbers(std::string_view text,
                                                                  std::vector<std::size_t>* rescued = nullptr);
[[nodiscard]] base::Result<std::vector<WireAction>> read_actions(const base::json::Value& value);
// Null is no tool; a tool that does not read is none, with a warning.
[[nodiscard]] std::optional<ToolCall> read_optional_tool(const base::json::Value& value);

struct BrainReply {
    bool speak = false;
    std::string body;
    std::vector<ProposedAction> actions;
    std::vector<ToolCall> effects;
    std::vector<std::string> refused; // a sentence for each effect that did not read
    std::string model;
    std::optional<ai::LlmUsage> usage;
};

struct BrainSilent {};
struct BrainFailed {
    // Why: the transport's failure, or for a reply that did not read the
    // reader's words and the reply's head, which only the log shows.
    std::string text;
    bool answered = false; // a model answered, but its reply did not read
    std::string model;
    std::optional<ai::LlmUsage> usage;
};
using BrainOutcome = std::variant<BrainReply, BrainSilent, BrainFailed>;

// One brain call: sent once, never retried, read whole.
[[nodiscard]] BrainOutcome ask_brain(const ai::LlmClient& client, const ai::LlmRequest& request);

// The answer's model, or the requested one when the answer names none.
[[nodiscard]] std::string answered_model(const ai::LlmResponse& answer, const ai::LlmRequest& request);

} // namespace tallowin::daemon
