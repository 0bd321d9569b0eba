#pragma once
// A reply's proposed actions become the buttons of its chat line: labelled by
// the system from the call itself (the model's caption survives only for
// harmless kinds), with the followed folder captured, forge calls completed
// with the checkout's repository, and a preview card for every button that
// would change something.

#include "daemon/turn/effect_handles.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tallowin::daemon {

inline constexpr std::size_t kConsentLimit = 6'000;

// Self: harmless, keeps the model's caption. Look: only reads or shows.
// Card: changes something, so it gets a preview.
enum class ButtonClass { Self, Look, Card };

// What completes and describes a plug-in call; both parts may be absent.
struct CompletionContext {
    const plugins::PluginSet* plugins = nullptr;
    CheckoutLookup checkout_of;
};

[[nodiscard]] ButtonClass button_class(const ToolCall& call, const plugins::PluginSet* plugins);

// A `plugin` call whose verb the set knows and does not flag as changing things.
[[nodiscard]] bool is_plugin_read(const ToolCall& call, const plugins::PluginSet* plugins);

// Writes the checkout's repository into a forge call that names none; a new
// vibe from the checkout also gets the branch and its head commit, named
// repository or not, so the card shows what the click will push and the
// click refuses once the checkout has moved. Other calls come back unchanged.
[[nodiscard]] ToolCall fill_checkout_args(ToolCall call, const CompletionContext& context,
                                          const std::optional<std::string>& folder);

struct PreparedActions {
    std::vector<ProposedAction> actions;
    std::string consent; // empty without a card button
    // Buttons left out because no plug-in offers their verb: the call and its refusal.
    std::vector<std::pair<ToolCall, std::string>> unknown;
};

[[nodiscard]] PreparedActions prepare_actions(std::vector<ProposedAction> actions, const CompletionContext& context,
                                              const std::optional<std::string>& cwd);

// A plug-in call that names no verb any plug-in offers: the operator sees
// the refusal on a line of its own and the model hears it at once as the
// call's result; nothing waits for a click.
void answer_unknown_tool(const WorkerHandles& handles, const ToolCall& call, std::string refusal,
                         const TurnOrigin& origin);

// The line that holds a call for a click: the call completed for the folder,
// its card as consent, a Run and a "Don't run" button.
[[nodiscard]] ChatMessage held_line(std::string body, const ToolCall& call, const CompletionContext& context,
                                    const std::optional<std::string>& folder);

} // namespace tallowin::daemon
