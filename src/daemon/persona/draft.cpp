/*
 * Asks the language model for a persona and turns its reply into a draft. run_draft first checks
 * that a model is there, then gets a client, sends the two-message request and passes the reply to
 * read_draft, which cuts out the JSON object, reads its fields and fills in or clamps values.
 * Whatever happens, the wizard gets one closing event, the draft or a failure sentence. The hooks
 * stand between this flow and the AI settings, so it can run with others in their place.
 */
#include "daemon/persona/draft.hpp"

#include "daemon/brain/spans.hpp"

#include "ai/nexary.hpp"
#include <fmt/format.h>
#include "ai/roles.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "keys.hpp"

#include <algorithm>
#include <chrono>
#include <map>

namespace tallowin::daemon::persona {
namespace {

// The keys asked for here are the ones read_wire looks for; a key renamed on one side only would
// be skipped without an error.
constexpr std::string_view kSystemPrompt =
    "You draft short personas for AI agents living in a terminal app. Given a natural-language description of an "
    "agent, reply with STRICT JSON and nothing else — no markdown fences, no commentary before or after — in exactly "
    "this shape:\n\n"
    R"({"name": "<short display name>", "identity_md": "<2-4 sentence first-person identity card>", )"
    R"("sprite_subject": "<one line describing what the avatar should look like, for a pixel-art artist>", )"
    R"("traits": {"helpful": 0.0, "blunt": 0.0, "curious": 0.0, "perfectionist": 0.0, "playful": 0.0, )"
    R"("focus": 0.0, "confidence": 0.0, "urgency": 0.0, "frustration": 0.0}})"
    "\n\nEvery trait is a float from 0.0 to 1.0. Output the JSON object only.";

// The prompt lets the model use the full range from 0.0 to 1.0, and these bounds pull the extremes
// in: 0.0 becomes 0.05 and 1.0 becomes 0.95.
constexpr float kTraitFloor = 0.05F;
constexpr float kTraitCeiling = 0.95F;

// The reply as read, before trimming and defaults. Traits stay raw JSON values, so one that is not
// a number can be dropped later without losing the whole draft.
struct DraftWire {
    std::string name;
    std::string identity_md;
    std::string sprite_subject;
    std::map<std::string, base::json::Value> traits;
};

// The key leads the error, so the sentence says which field had the wrong type.
std::expected<std::string, std::string> text_field(const base::json::Value& value, std::string_view key) {
    if (const auto* s = value.as_string()) return *s;
    return std::unexpected(std::string(key) + ": " + base::json::message::invalid_type(value, "a string"));
}

// Strict about the types of the four known fields, lenient about the rest: extra keys are skipped,
// and a missing key leaves its field empty for read_draft to deal with.
std::expected<DraftWire, std::string> read_wire(std::string_view object) {
    auto parsed = base::json::parse(object);
    if (!parsed) return std::unexpected(parsed.error().message);
    const auto* members = parsed->as_object();
    if (members == nullptr) return std::unexpected(base::json::message::invalid_type(*parsed, "an object"));
    DraftWire wire;
    // The views point into the parsed value, which lives until the function returns.
    std::vector<std::string_view> seen;
    for (const auto& member : *members) {
        const std::string_view key = member.key;
        // Unknown keys leave here, before the duplicate test, so repeating one of them does no
        // harm.
        if (key != "name" && key != "identity_md" && key != "sprite_subject" && key != "traits") continue;
        if (std::ranges::find(seen, key) != seen.end()) return std::unexpected(base::json::message::duplicate_field(key));
        seen.push_back(key);
        if (key == "traits") {
            const auto* traits = member.value.as_object();
            if (traits == nullptr)
                return std::unexpected("traits: " + base::json::message::invalid_type(member.value, "an object"));
            // A trait named twice is no error, unlike a field named twice; the later value wins.
            for (const auto& trait : *traits) wire.traits.insert_or_assign(trait.key, trait.value);
            continue;
        }
        auto text = text_field(member.value, key);
        if (!text) return std::unexpected(text.error());
        // The filter at the top of the loop leaves only three text keys, so the final else can
        // only be sprite_subject.
        if (key == "name") wire.name = std::move(*text);
        else if (key == "identity_md") wire.identity_md = std::move(*text);
        else wire.sprite_subject = std::move(*text);
    }
    return wire;
}

} // namespace

std::optional<std::string_view> find_json_object(std::string_view reply) {
    // Only the first brace is tried; if it opens no balanced object, later ones are not looked at.
    // Text around the object is ignored, so 'Sure: {"name":"Mo"} ok' yields '{"name":"Mo"}'. The
    // view points into `reply`, which must outlive it.
    const std::size_t start = reply.find('{');
    if (start == std::string_view::npos) return std::nullopt;
    const auto span = balanced_object_at(reply, start);
    if (!span) return std::nullopt;
    return span->of(reply);
}

std::expected<PersonaDraft, std::string> read_draft(std::string_view reply) {
    const auto object = find_json_object(reply);
    if (!object) return std::unexpected("no JSON object in reply");
    auto wire = read_wire(*object);
    if (!wire) return std::unexpected("bad draft JSON: " + wire.error());

    PersonaDraft draft;
    // Trimmed before the test, so a card of blanks counts as empty. This is the one field without
    // a fallback.
    draft.identity_md = std::string(base::trim(wire->identity_md));
    if (draft.identity_md.empty())
        return std::unexpected("the model's draft left who the persona is empty, so nothing was filled in; draft again "
                               "or write it yourself");
    draft.name = std::string(base::trim(wire->name));
    if (draft.name.empty()) draft.name = "Persona";
    draft.sprite_subject = std::string(base::trim(wire->sprite_subject));
    // Has to follow the name's fallback: when both are empty, the subject becomes "Persona" too.
    if (draft.sprite_subject.empty()) draft.sprite_subject = draft.name;
    // The map keeps names in ascending byte order.
    for (const auto& [name, value] : wire->traits) {
        // A trait given as text or null is left out, and the others are still used.
        if (!value.is_number()) continue;
        const auto number = value.as_f64();
        if (!number) continue;
        // 1.7 becomes 0.95, -0.2 becomes 0.05 and 0.6 stays. The names are passed on unchecked,
        // including ones the prompt did not list.
        draft.traits.emplace_back(name, std::clamp(static_cast<float>(*number), kTraitFloor, kTraitCeiling));
    }
    return draft;
}

ai::LlmRequest draft_request(const std::string& model, const std::string& description) {
    ai::LlmRequest request;
    request.model = model;
    request.messages.push_back({.text = std::string(kSystemPrompt), .role = ai::LlmRequestMessage::Role::System});
    // The description sits between two fixed sentences, so the demand for bare JSON is the last
    // thing the model reads.
    std::string user = "Draft a persona for an agent described as:\n\n";
    user += description;
    user += "\n\nReply with the JSON object only — no fences, no commentary.";
    request.messages.push_back({.text = std::move(user), .role = ai::LlmRequestMessage::Role::User});
    request.timeout = std::chrono::seconds(180);
    request.max_tokens = 0;
    request.temperature = 0.6F;
    request.no_thinking = true;
    return request;
}

std::string no_model_sentence(std::string_view why) {
    // `why` is set in front of another sentence, so it should be a full sentence with its own full
    // stop.
    return fmt::format("no model is set up for your Daemon yet: {} Set one in {}, then press Draft persona.", why,
                       keys::display_shortcut("⌘, → daemon").str());
}

DraftHooks draft_hooks(ai::AiSettings settings) {
    // The three hooks share one read-only copy of the settings, so they stay valid after this
    // function returns and can be copied cheaply.
    auto shared = std::make_shared<const ai::AiSettings>(std::move(settings));
    return {
        .client_for = [shared](ai::AiRole role) { return ai::roles::client_for(*shared, role); },
        .describe = [shared](ai::AiRole role) { return ai::roles::describe(*shared, role); },
        // The gateway on this computer, the default, answers only once it is there with a model.
        .missing_model = [shared](ai::AiRole role) -> std::optional<std::string> {
            const auto resolved = ai::roles::resolve_model(*shared, role);
            // Any other provider, or no resolved model, is not judged here: the answer is "nothing
            // missing", and run_draft goes on to ask for the client.
            if (!resolved || ai::parse_provider_kind(resolved->provider) != ai::ProviderKind::Nexary) return std::nullopt;
            // Waits for the probe's answer on the calling thread.
            const ai::NexaryState state = ai::nexary::probe_blocking();
            if (const auto* not_ready = std::get_if<ai::NexaryStatus>(&state)) return not_ready->message();
            return std::nullopt;
        },
    };
}

void run_draft(const DraftHooks& hooks, const std::string& description, WizardSender& events) {
    events.progress("asking " + hooks.describe(ai::AiRole::Brain) + " to draft a persona…");
    // Each path below ends in exactly one call of this, so the wizard never gets two outcomes or
    // none.
    const auto finish = [&](std::expected<PersonaDraft, std::string> outcome) {
        if (outcome) events.send(event::Drafted{std::move(*outcome)});
        else events.send(event::Failed{"persona draft: " + outcome.error()});
    };
    // The hook may be left empty, and then the check is skipped. It runs before a client is made,
    // so a missing model is explained in its own words instead of as a failed request.
    if (hooks.missing_model)
        if (auto why = hooks.missing_model(ai::AiRole::Brain)) return finish(std::unexpected(no_model_sentence(*why)));
    auto client = hooks.client_for(ai::AiRole::Brain);
    if (!client) return finish(std::unexpected(client.error()));
    // Success can still hold no client, which means no provider is set; that is told apart from
    // the error above.
    if (!*client)
        return finish(std::unexpected(std::string(keys::display_shortcut("the brain has no provider — set one in ⌘, → ai").str())));
    // A reference into `client`, which stays alive to the end of the function.
    const auto& brain = **client;
    auto reply = brain->chat(draft_request(brain->model(), description));
    if (!reply) return finish(std::unexpected(reply.error().text()));
    finish(read_draft(reply->text));
}

void draft(WizardSender events, std::string description) {
    // The settings are loaded inside the guarded call, so each draft uses them as they are at that
    // moment.
    run_guarded(events, "persona draft: ", [&](WizardSender& sender) {
        run_draft(draft_hooks(ai::AiSettings::load()), description, sender);
    });
}

} // namespace tallowin::daemon::persona
