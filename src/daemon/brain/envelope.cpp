#include "daemon/brain/envelope.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/brain/chat_line.hpp"
#include "daemon/brain/spans.hpp"


namespace tallowin::daemon {
namespace {

using base::json::Value;
namespace msg = base::json::message;

constexpr std::string_view kBrainTarget = "tallowin::daemon::brain";
constexpr std::size_t kHeadBytes = 200;

void warn_dropped(std::string_view what, const std::string& reason, const Value& value) {
    base::log::warn(kBrainTarget, "daemon envelope :: dropping malformed {} ({}) :: {}", what, reason,
                    json_excerpt(value));
}

// An optional string member: absent or null is none; another type is an error.
base::Result<std::optional<std::string>> optional_string(const Value& v, std::string_view what) {
    if (v.is_null()) return std::nullopt;
    if (const auto* s = v.as_string()) return *s;
    return base::fail(msg::invalid_type(v, what));
}

base::Result<WireAction> read_action(const Value& entry) {
    const Value* label = nullptr;
    const Value* kind = nullptr;
    const Value* tool = nullptr;
    const Value* prompt = nullptr;
    if (const auto* object = entry.as_object()) {
        (void)object;
        label = entry.find("label");
        kind = entry.find("kind");
        tool = entry.find("tool");
        prompt = entry.find("prompt");
    } else if (const auto* items = entry.as_array()) {
        if (items->size() < 2 || items->size() > 4)
            return base::fail(msg::invalid_length(items->size(), "an array of 2 to 4 elements"));
        label = &(*items)[0];
        kind = &(*items)[1];
        if (items->size() > 2) tool = &(*items)[2];
        if (items->size() > 3) prompt = &(*items)[3];
    } else {
        return base::fail(msg::invalid_type(entry, "struct WireAction"));
    }
    if (!label) return base::fail(msg::missing_field("label"));
    if (!kind) return base::fail(msg::missing_field("kind"));
    WireAction action;
    if (const auto* s = label->as_string()) action.label = *s;
    else return base::fail(msg::invalid_type(*label, "a string"));
    if (const auto* s = kind->as_string()) action.kind = *s;
    else return base::fail(msg::invalid_type(*kind, "a string"));
    if (prompt) action.prompt = TALLOWIN_TRY(optional_string(*prompt, "a string"));
    if (tool) action.tool = read_optional_tool(*tool);
    return action;
}

template <class T, class ReadOne>
base::Result<std::vector<T>> read_list(const Value& value, ReadOne read_one) {
    std::vector<T> out;
    if (value.is_null()) return out;
    const auto* items = value.as_array();
    if (!items) return base::fail(msg::invalid_type(value, "a list"));
    out.reserve(items->size());
    for (const Value& entry : *items) {
        auto read = read_one(entry);
        if (read) out.push_back(std::move(*read));
        else warn_dropped("item", read.error().message, entry);
    }
    return out;
}

bool has_envelope_key(const Value& value) {
    return value.is_object() &&
           (value.find("speak") || value.find("body") || value.find("actions") || value.find("effects"));
}

base::Result<BrainEnvelope> read_envelope(const Value& value) {
    if (!value.is_object()) return base::fail(msg::invalid_type(value, "struct BrainEnvelope"));
    BrainEnvelope envelope;
    if (const Value* speak = value.find("speak")) {
        auto b = speak->as_bool();
        if (!b) return base::fail(msg::invalid_type(*speak, "a boolean"));
        envelope.speak = *b;
    }
    if (const Value* body = value.find("body")) {
        const auto* s = body->as_string();
        if (!s) return base::fail(msg::invalid_type(*body, "a string"));
        envelope.body = *s;
    }
    if (const Value* actions = value.find("actions")) envelope.actions = TALLOWIN_TRY(read_actions(*actions));
    if (const Value* effects = value.find("effects")) envelope.effects = TALLOWIN_TRY(read_effects(*effects));
    return envelope;
}

} // namespace

void normalize_plugin_call(Value& value) {
    if (!value.is_object()) return;
    const Value* kind = value.find("kind");
    if (!kind || !kind->is_string()) return;
    std::string verb;
    if (*kind->as_string() == "plugin") {
        const Value* tool = value.find("tool");
        if (!tool || !tool->is_string()) return;
        verb = *tool->as_string();
    } else if (kind->as_string()->find('.') != std::string::npos) {
        verb = *kind->as_string();
    } else {
        return;
    }
    Value args = Value::object();
    const Value* given = value.find("args");
    if (given && given->is_object() && !given->as_object()->empty()) {
        args = *given;
    } else {
        for (const auto& member : *value.as_object())
            if (member.key != "kind" && member.key != "tool" && member.key != "args") args.set(member.key, member.value);
    }
    Value canonical = Value::object();
    canonical.set("kind", "plugin");
    canonical.set("tool", std::move(verb));
    canonical.set("args", std::move(args));
    value = std::move(canonical);
}

void normalize_envelope_tools(Value& reply) {
    if (!reply.is_object()) return;
    if (Value* effects = reply.find("effects"); effects && effects->is_array())
        for (Value& effect : *effects->as_array()) normalize_plugin_call(effect);
    if (Value* actions = reply.find("actions"); actions && actions->is_array())
        for (Value& action : *actions->as_array())
            if (Value* tool = action.is_object() ? action.find("tool") : nullptr) normalize_plugin_call(*tool);
}

std::optional<ToolCall> read_optional_tool(const Value& value) {
    if (value.is_null()) return std::nullopt;
    auto call = ToolCall::from_json(value, ToolCallSource::ModelReply);
    if (call) return std::move(*call);
    warn_dropped("optional field", call.error().message, value);
    return std::nullopt;
}

base::Result<std::vector<ToolCall>> read_effects(const Value& value) {
    return read_list<ToolCall>(value, [](const Value& entry) {
        return ToolCall::from_json(entry, ToolCallSource::ModelReply);
    });
}

base::Result<std::vector<WireAction>> read_actions(const Value& value) {
    return read_list<WireAction>(value, read_action);
}

std::optional<ProposedAction> into_proposed(WireAction action) {
    ProposedAction out;
    if (action.kind == "affirm") {
        if (!action.tool) return std::nullopt;
        out.kind = ActionKind::Affirm;
        out.tool = std::move(action.tool);
    } else if (action.kind == "custom") {
        if (!action.tool) return std::nullopt;
        out.kind = ActionKind::Custom;
        out.tool = std::move(action.tool);
        out.prompt = action.prompt.value_or("");
    } else if (action.kind == "dismiss") {
        out.kind = ActionKind::Dismiss;
    } else {
        return std::nullopt;
    }
    out.id = new_uuid_v4();
    out.label = std::move(action.label);
    return out;
}

base::Result<BrainEnvelope> BrainEnvelope::parse(std::string_view reply) {
    const auto spans = find_json_objects(reply);
    if (spans.empty()) return base::fail("no JSON object");
    std::optional<base::Error> first_failure;
    std::optional<BrainEnvelope> fallback; // the latest readable object without an envelope key
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        auto value = base::json::parse(it->of(reply));
        if (!value) {
            if (!first_failure) first_failure = std::move(value).error();
            continue;
        }
        normalize_envelope_tools(*value);
        auto envelope = read_envelope(*value);
        if (!envelope) {
            if (!first_failure) first_failure = std::move(envelope).error();
            continue;
        }
        // A stray small object after the real reply must not silence it.
        if (has_envelope_key(*value)) return std::move(*envelope);
        if (!fallback) fallback = std::move(*envelope);
    }
    if (fallback) return std::move(*fallback);
    return std::unexpected(base::Error(first_failure->message));
}

std::string answered_model(const ai::LlmResponse& answer, const ai::LlmRequest& request) {
    return answer.model.empty() ? request.model : answer.model;
}

BrainOutcome ask_brain(const ai::LlmClient& client, const ai::LlmRequest& request) {
    auto answer = client.chat(request);
    if (!answer) return BrainFailed{answer.error().text()};
    const std::string_view reply = base::trim(answer->text);
    if (reply.empty()) return BrainSilent{};
    auto envelope = BrainEnvelope::parse(reply);
    if (!envelope)
        return BrainFailed{"brain parse: " + envelope.error().message + "; head: " +
                           std::string(head_bytes(reply, kHeadBytes))};
    BrainReply out;
    out.speak = envelope->speak;
    out.effects = std::move(envelope->effects);
    if (out.speak) {
        out.body = std::move(envelope->body);
        for (auto& action : envelope->actions)
            if (auto button = into_proposed(std::move(action))) out.actions.push_back(std::move(*button));
    }
    out.model = answered_model(*answer, request);
    out.usage = answer->usage;
    return out;
}

} // namespace tallowin::daemon
