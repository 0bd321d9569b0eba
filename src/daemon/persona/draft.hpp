#pragma once
// The persona draft: asks the brain once to turn a description into a name,
// an identity card, a sprite subject and trait values, cuts the JSON object
// out of the reply and cleans it.

#include "ai/llm.hpp"
#include "ai/settings.hpp"
#include "daemon/persona/events.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::daemon::persona {

// The first balanced {…} of a reply, braces inside strings not counted; none
// when there is no opening brace or it is never closed.
[[nodiscard]] std::optional<std::string_view> find_json_object(std::string_view reply);

// The draft from a brain reply, or the reason it holds none ("no JSON object
// in reply", "bad draft JSON: …", "the model's draft left who the persona is empty, …").
[[nodiscard]] std::expected<PersonaDraft, std::string> read_draft(std::string_view reply);

// The one request the brain gets for a description, as typed.
[[nodiscard]] ai::LlmRequest draft_request(const std::string& model, const std::string& description);

using ClientFor = std::function<std::expected<std::optional<std::shared_ptr<ai::LlmClient>>, std::string>(ai::AiRole)>;

// What the draft job reads from the world; tests replace it.
struct DraftHooks {
    ClientFor client_for;
    std::function<std::string(ai::AiRole)> describe;
    // Why no model can answer for the role, asked before any call; none while one can.
    std::function<std::optional<std::string>(ai::AiRole)> missing_model;
};

// The sentence for a draft that has no model to ask: what is missing and where to set one.
[[nodiscard]] std::string no_model_sentence(std::string_view why);

// The hooks over settings read now.
[[nodiscard]] DraftHooks draft_hooks(ai::AiSettings settings);

// The job: one progress line, then Drafted or Failed "persona draft: …".
void run_draft(const DraftHooks& hooks, const std::string& description, WizardSender& events);

// The thread body of "tallowin-persona-draft": reads the settings afresh.
void draft(WizardSender events, std::string description);

} // namespace tallowin::daemon::persona
