#include "daemon/brain/reflection.hpp"

#include "base/text.hpp"
#include "daemon/brain/envelope.hpp"
#include "daemon/brain/prompt.hpp"
#include "daemon/brain/spans.hpp"

#include <algorithm>
#include <mutex>

namespace tallowin::daemon {
namespace {

using base::json::Value;
namespace msg = base::json::message;

constexpr std::string_view kReflectionPrompt =
    "Reflect on the recent session. Output strict JSON:\n"
    "{\"daemon_md_line\": string|null, \"memories\": [{\"memory_kind\": \"project|preference|incident|person|note\", "
    "\"body\": string, \"tags\": [string]}], \"delta\": {\"helpful\": f32?, \"blunt\": f32?, \"curious\": f32?, "
    "\"perfectionist\": f32?, \"playful\": f32?, \"focus\": f32?, \"confidence\": f32?, \"urgency\": f32?, "
    "\"frustration\": f32?, \"reason\": string}, \"effects\": [ToolCall]}\n"
    "Trait dims: focus = how deep you are in one problem vs scanning broadly; confidence = how sure you are of what "
    "you say (drop it when speculating); urgency = flag-this-now vs idle musing; frustration = the signal that "
    "something feels like it is going in circles.\n"
    "Personality deltas are clamped server-side; don't try to swing more than 0.05 at a time. Only emit memories "
    "when something is genuinely worth remembering for next session.\n"
    "`effects` lets you do proactive housekeeping during reflection without waiting for Ossel to type. Allowed "
    "shapes: `read_file` (audit code that's been changing), `terminal` (a build check of Ossel's project, `git "
    "status`, `rg` — scoped probes), `search_memory` (recall context for what you're about to think about), "
    "`open_tab` (surface a file you want Ossel to glance at), `write_file` (small scratch updates — plan files, "
    "notes), `save_memory` (record something the reflection turned up). Skip effects if there's nothing useful to "
    "do — silence is fine. While words from outside this computer (a plugin tool's output) are in the chat tail or "
    "the summary, `terminal`, `write_file` and `save_memory` do not run: each becomes a button Ossel clicks. "
    "Anything outside this allowlist is dropped server-side — `shell`, `delete_file`, `browse_web`, `run_in_tab`, "
    "`adjust_traits`, `update_user_model` are NOT permitted in reflect-effects (use the respond loop for those).";

base::Result<std::vector<std::string>> read_tags(const Value& v) {
    std::vector<std::string> tags;
    const auto* items = v.as_array();
    if (!items) return base::fail(msg::invalid_type(v, "a sequence"));
    for (const Value& item : *items) {
        const auto* s = item.as_string();
        if (!s) return base::fail(msg::invalid_type(item, "a string"));
        tags.push_back(*s);
    }
    return tags;
}

base::Result<std::string> required_string(const Value* v, std::string_view name) {
    if (!v) return base::fail(msg::missing_field(name));
    if (const auto* s = v->as_string()) return *s;
    return base::fail(msg::invalid_type(*v, "a string"));
}

base::Result<WireMemory> read_memory(const Value& v) {
    WireMemory memory;
    if (const auto* items = v.as_array()) {
        if (items->size() < 2 || items->size() > 3)
            return base::fail(msg::invalid_length(items->size(), "struct WireMemory with 2 or 3 elements"));
        memory.memory_kind = TALLOWIN_TRY(required_string(&(*items)[0], "memory_kind"));
        memory.body = TALLOWIN_TRY(required_string(&(*items)[1], "body"));
        if (items->size() == 3) memory.tags = TALLOWIN_TRY(read_tags((*items)[2]));
        return memory;
    }
    const auto* members = v.as_object();
    if (!members) return base::fail(msg::invalid_type(v, "struct WireMemory"));
    const Value* kind = nullptr;
    const Value* body = nullptr;
    const Value* tags = nullptr;
    for (const auto& m : *members) {
        const Value** slot = nullptr;
        std::string_view field = m.key;
        if (m.key == "memory_kind" || m.key == "kind") {
            slot = &kind;
            field = "memory_kind";
        } else if (m.key == "body") {
            slot = &body;
        } else if (m.key == "tags") {
            slot = &tags;
        }
        if (!slot) continue;
        if (*slot) return base::fail(msg::duplicate_field(field));
        *slot = &m.value;
    }
    memory.memory_kind = TALLOWIN_TRY(required_string(kind, "memory_kind"));
    memory.body = TALLOWIN_TRY(required_string(body, "body"));
    if (tags) memory.tags = TALLOWIN_TRY(read_tags(*tags));
    return memory;
}

base::Result<ReflectEnvelope> read_reflect(const Value& v) {
    const Value* line = nullptr;
    const Value* memories = nullptr;
    const Value* delta = nullptr;
    const Value* effects = nullptr;
    if (v.is_object()) {
        line = v.find("daemon_md_line");
        memories = v.find("memories");
        delta = v.find("delta");
        effects = v.find("effects");
    } else if (const auto* items = v.as_array()) {
        if (items->size() > 4)
            return base::fail(msg::invalid_length(items->size(), "struct ReflectEnvelope with 4 elements"));
        const Value** slots[] = {&line, &memories, &delta, &effects};
        for (std::size_t i = 0; i < items->size(); ++i) *slots[i] = &(*items)[i];
    } else {
        return base::fail(msg::invalid_type(v, "struct ReflectEnvelope"));
    }
    ReflectEnvelope out;
    if (line && !line->is_null()) {
        const auto* s = line->as_string();
        if (!s) return base::fail(msg::invalid_type(*line, "a string"));
        out.daemon_md_line = *s;
    }
    if (memories && !memories->is_null()) {
        const auto* items = memories->as_array();
        if (!items) return base::fail(msg::invalid_type(*memories, "a sequence"));
        for (const Value& item : *items) out.memories.push_back(TALLOWIN_TRY(read_memory(item)));
    }
    if (delta && !delta->is_null()) {
        if (!delta->is_object() && !delta->is_array())
            return base::fail(msg::invalid_type(*delta, "struct PersonalityDelta"));
        auto read = base::json::from_value<PersonalityDelta>(*delta);
        if (!read) return std::unexpected(std::move(read).error());
        out.delta = std::move(*read);
    }
    if (effects) out.effects = TALLOWIN_TRY(read_effects(*effects));
    return out;
}

} // namespace

std::string_view reflection_prompt() { return kReflectionPrompt; }

base::Result<ReflectEnvelope> ReflectEnvelope::parse(std::string_view reply) {
    reply = base::trim(reply);
    if (reply.empty()) return ReflectEnvelope{};
    const auto spans = find_json_objects(reply);
    if (spans.empty()) return base::fail("reflect parse: no JSON object");
    std::optional<std::string> first_failure;
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        auto value = base::json::parse(it->of(reply));
        if (!value) {
            if (!first_failure) first_failure = value.error().message;
            continue;
        }
        normalize_envelope_tools(*value);
        auto envelope = read_reflect(*value);
        if (envelope) return envelope;
        if (!first_failure) first_failure = envelope.error().message;
    }
    return base::fail("reflect parse: " + *first_failure);
}

ai::LlmRequest build_reflect_request(std::string_view model, const DaemonConfig& config, const TurnContext& context) {
    using Role = ai::LlmRequestMessage::Role;
    std::string name;
    if (context.persona) {
        std::lock_guard lock(context.persona->mutex);
        name = context.persona->snapshot.name;
    }
    const auto or_text = [](const std::string& text, std::string_view placeholder) {
        return text.empty() ? std::string(placeholder) : text;
    };
    std::string stable = "Loaded files (most recent contents you've read):\n" +
                         or_text(context.loaded_files, "(none yet this session)") +
                         "\n\nCompaction summary (older chat):\n" +
                         fence_text(or_text(context.compaction_summary, "(no older chat to summarize yet)")) +
                         "\n\nStable terminal prefix:\n" +
                         fence_text(or_text(context.stable_prefix, "(no stable prefix yet)"));
    std::string live = "Wall clock:\n" + fence_text(context.wall_clock) + "\n\nActive terminal tail:\n" +
                       fence_text(context.active_tail) + "\n\nRecent chat tail:\n" + fence_text(context.chat_tail) +
                       "\n\n" + std::string(kReflectionPrompt);

    ai::LlmRequest request;
    request.model = std::string(model);
    request.messages.push_back({"You are " + name + " reflecting between iterations.", true, Role::System});
    request.messages.push_back(
        {context.persona ? persona_block(*context.persona, context.knowledge.get()) : std::string(), true,
         Role::System});
    request.messages.push_back({std::move(stable), true, Role::System});
    request.messages.push_back({std::move(live), false, Role::User});
    request.timeout = std::chrono::seconds(config.reflect_timeout_secs);
    request.max_tokens = static_cast<std::int32_t>(std::min<std::uint32_t>(config.reflect_max_tokens, INT32_MAX));
    request.temperature = 0.3f;
    request.no_thinking = true;
    return request;
}

base::Result<ReflectEnvelope> reflect(const ai::LlmClient& client, std::string_view model, const DaemonConfig& config,
                                      const TurnContext& context) {
    const ai::LlmRequest request = build_reflect_request(model, config, context);
    auto answer = client.chat(request);
    if (!answer) return base::fail(answer.error().text());
    auto envelope = TALLOWIN_TRY(ReflectEnvelope::parse(answer->text));
    envelope.model = answered_model(*answer, request);
    envelope.usage = answer->usage;
    return envelope;
}

} // namespace tallowin::daemon
