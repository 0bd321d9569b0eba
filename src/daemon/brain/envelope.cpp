#include "daemon/brain/envelope.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/brain/chat_line.hpp"
#include "daemon/brain/spans.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace tallowin::daemon {
namespace {

using base::json::Value;
namespace msg = base::json::message;

constexpr std::string_view kBrainTarget = "tallowin::daemon::brain";
constexpr std::size_t kHeadBytes = 200;

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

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
base::Result<std::vector<T>> read_list(const Value& value, ReadOne read_one,
                                       std::vector<std::string>* refused = nullptr) {
    std::vector<T> out;
    if (value.is_null()) return out;
    const auto* items = value.as_array();
    if (!items) return base::fail(msg::invalid_type(value, "a list"));
    out.reserve(items->size());
    for (const Value& entry : *items) {
        auto read = read_one(entry);
        if (read) {
            out.push_back(std::move(*read));
            continue;
        }
        warn_dropped("item", read.error().message, entry);
        if (refused) refused->push_back(refusal_sentence(entry, read.error().message));
    }
    return out;
}

// The reader's names for whole numbers, as a person would say them.
std::string plain_expectation(std::string text) {
    using Words = std::pair<std::string_view, std::string_view>;
    for (const auto& [from, to] : {Words{"expected u64", "it takes a whole number of 0 or more"},
                                   Words{"expected u32", "it takes a whole number from 0 to 4294967295"},
                                   Words{"expected u16", "it takes a whole number from 0 to 65535"},
                                   Words{"expected u8", "it takes a whole number from 0 to 255"}})
        if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// "invalid value: integer `-5`, expected u64 in `interval_secs`" reads as
// "`interval_secs` is integer `-5`, but it takes a whole number of 0 or more".
std::string refusal_reason(const std::string& error) {
    constexpr std::string_view kIn = " in `";
    const std::size_t in = error.rfind(kIn);
    const std::size_t comma = error.find(", expected ");
    const std::size_t colon = error.find(": ");
    const bool typed = error.starts_with("invalid type: ") || error.starts_with("invalid value: ");
    if (!typed || in == std::string::npos || comma == std::string::npos || comma > in || colon > comma)
        return plain_expectation(error);
    const std::size_t field_end = error.find('`', in + kIn.size());
    if (field_end == std::string::npos) return plain_expectation(error);
    const std::string field = error.substr(in + kIn.size(), field_end - in - kIn.size());
    const std::string got = error.substr(colon + 2, comma - colon - 2);
    const std::string wanted = error.substr(comma + 2, in - comma - 2);
    return fmt::format("`{}` is {}, but {}", field, got, plain_expectation(wanted));
}

} // namespace

std::string refusal_sentence(const base::json::Value& entry, const std::string& error) {
    const Value* kind = entry.is_object() ? entry.find("kind") : nullptr;
    if (!kind && entry.is_array() && !entry.as_array()->empty()) kind = &entry.as_array()->front();
    const std::string* name = kind ? kind->as_string() : nullptr;
    const std::string what = name ? fmt::format("`{}`", head_bytes(*name, 60)) : std::string("one of the steps");
    return fmt::format("I did not do {} from my reply: {}.", what, refusal_reason(error));
}

namespace {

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
    if (const Value* effects = value.find("effects"))
        envelope.effects = TALLOWIN_TRY(read_effects(*effects, &envelope.refused));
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

base::Result<std::vector<ToolCall>> read_effects(const Value& value, std::vector<std::string>* refused) {
    return read_list<ToolCall>(
        value, [](const Value& entry) { return ToolCall::from_json(entry, ToolCallSource::ModelReply); }, refused);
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

std::optional<std::string> quote_unreadable_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool changed = false;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '"') { // a string passes whole, escapes and all
            std::size_t end = at + 1;
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
            out.append(text.substr(at, end - at));
            at = end;
            continue;
        }
        std::size_t end = at;
        if (c == '-' || c == '+' || (c >= '0' && c <= '9') || c == 'N' || c == 'I') {
            while (end < text.size() && (number_char(text[end]) || std::isalpha(static_cast<unsigned char>(text[end]))))
                ++end;
        }
        const std::string_view word = text.substr(at, end - at);
        const bool bare_word = word == "NaN" || word == "-NaN" || word == "Infinity" || word == "-Infinity" ||
                               word == "+Infinity" || word == "inf" || word == "-inf";
        const bool too_big = !word.empty() && !bare_word && (word[0] == '-' || (word[0] >= '0' && word[0] <= '9')) &&
                             std::ranges::all_of(word, number_char) &&
                             std::isinf(std::strtod(std::string(word).c_str(), nullptr));
        if (bare_word || too_big) {
            out += '"';
            out.append(word);
            out += '"';
            changed = true;
            at = end;
        } else if (end > at) {
            out.append(word);
            at = end;
        } else {
            out += c;
            ++at;
        }
    }
    if (!changed) return std::nullopt;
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
            // A bare NaN or a number past a double's range is one bad value, not a lost reply.
            if (auto quoted = quote_unreadable_numbers(it->of(reply))) {
                if (auto again = base::json::parse(*quoted)) value = std::move(again);
            }
        }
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
    if (!answer) return BrainFailed{answer.error().text(), false, {}, {}, {}};
    const std::string_view reply = base::trim(answer->text);
    if (reply.empty()) return BrainSilent{};
    auto envelope = BrainEnvelope::parse(reply);
    if (!envelope)
        return BrainFailed{"brain parse: " + envelope.error().message +
                               "; head: " + std::string(head_bytes(reply, kHeadBytes)),
                           true, envelope.error().message, answered_model(*answer, request), answer->usage};
    BrainReply out;
    out.speak = envelope->speak;
    out.effects = std::move(envelope->effects);
    out.refused = std::move(envelope->refused);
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
