#include "daemon/brain/envelope.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/brain/chat_line.hpp"
#include "daemon/brain/spans.hpp"
#include "plugins/util/reader_words.hpp"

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
                                       std::vector<std::string>* refused = nullptr,
                                       const ReplySource* source = nullptr) {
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
        if (refused) refused->push_back(refusal_sentence(entry, read.error().message, source));
    }
    return out;
}

// The member `field` of the entry, or of its "args" when it is not beside them.
const Value* member_or_arg(const Value& entry, std::string_view field) {
    if (!entry.is_object()) return nullptr;
    if (const Value* value = entry.find(field)) return value;
    const Value* args = entry.find("args");
    return args && args->is_object() ? args->find(field) : nullptr;
}

// The member `field` of the entry as the model wrote it, when the text is known.
std::optional<std::string> as_written(const Value& entry, std::string_view field, const ReplySource* source) {
    if (!source) return std::nullopt;
    const Value* value = member_or_arg(entry, field);
    if (!value || value->begin_offset() == base::json::kNoOffset || value->end_offset() < value->begin_offset() ||
        value->end_offset() >= source->text.size())
        return std::nullopt;
    if (value->is_object()) return std::string("an object");
    if (value->is_array()) return std::string("a list");
    const std::string_view spelled =
        source->text.substr(value->begin_offset(), value->end_offset() - value->begin_offset() + 1);
    if (std::ranges::find(source->rescued, value->begin_offset()) != source->rescued.end())
        return fmt::format("`{}`, which does not read as a number",
                           head_bytes(spelled.substr(1, spelled.size() - 2), 60));
    if (value->is_string()) return fmt::format("the text {}", head_bytes(spelled, 60));
    return fmt::format("`{}`", head_bytes(spelled, 60));
}

// "invalid value: integer `-5`, expected u64 in `interval_secs`" reads as
// "`interval_secs` is `-5`, but it takes a whole number of 0 or more".
std::string refusal_reason(const Value& entry, const std::string& error, const ReplySource* source) {
    const auto complaint = plugins::util::read_complaint(error);
    if (!complaint || complaint->field.empty()) return error;
    const std::string& field = complaint->field;
    const std::string_view leaf = std::string_view(field).substr(field.rfind('.') == std::string::npos ? 0 : field.rfind('.') + 1);
    const std::string wanted = plugins::util::wanted_in_words(complaint->wanted);
    const auto written = as_written(entry, leaf, source);
    std::string sentence = fmt::format("`{}` is {}, but it takes {}", field,
                                       written ? *written : plugins::util::found_in_words(complaint->found), wanted);
    // A whole number in another spelling (-0, 1e2, 100.0) is told how to write it.
    const Value* value = member_or_arg(entry, leaf);
    if (!value || !wanted.starts_with("a whole number")) return sentence;
    const double number = value->as_f64().value_or(-1.0);
    if (number >= 0 && number < 1.8446744073709552e19 && std::trunc(number) == number)
        sentence += fmt::format(", written in plain digits ({})", static_cast<std::uint64_t>(number));
    return sentence;
}

} // namespace

std::string refusal_sentence(const base::json::Value& entry, const std::string& error, const ReplySource* source) {
    const Value* kind = entry.is_object() ? entry.find("kind") : nullptr;
    if (!kind && entry.is_array() && !entry.as_array()->empty()) kind = &entry.as_array()->front();
    const std::string* name = kind ? kind->as_string() : nullptr;
    const std::string what = name ? fmt::format("`{}`", head_bytes(*name, 60)) : std::string("one of the steps");
    return fmt::format("I did not do {} from my reply: {}.", what, refusal_reason(entry, error, source));
}

namespace {

bool has_envelope_key(const Value& value) {
    return value.is_object() &&
           (value.find("speak") || value.find("body") || value.find("actions") || value.find("effects"));
}

base::Result<BrainEnvelope> read_envelope(const Value& value, const ReplySource& source) {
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
        envelope.effects = TALLOWIN_TRY(read_effects(*effects, &envelope.refused, &source));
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

base::Result<std::vector<ToolCall>> read_effects(const Value& value, std::vector<std::string>* refused,
                                                 const ReplySource* source) {
    return read_list<ToolCall>(
        value, [](const Value& entry) { return ToolCall::from_json(entry, ToolCallSource::ModelReply); }, refused,
        source);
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

namespace {

// JSON's own number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool json_number(std::string_view word) {
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < word.size() && word[at] >= '0' && word[at] <= '9') ++at;
        return at > from;
    };
    if (at < word.size() && word[at] == '-') ++at;
    if (at < word.size() && word[at] == '0') ++at;
    else if (!digits()) return false;
    if (at < word.size() && word[at] == '.') {
        ++at;
        if (!digits()) return false;
    }
    if (at < word.size() && (word[at] == 'e' || word[at] == 'E')) {
        ++at;
        if (at < word.size() && (word[at] == '+' || word[at] == '-')) ++at;
        if (!digits()) return false;
    }
    return at == word.size();
}

bool not_a_number_word(std::string_view word) {
    while (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
    std::string lowered(word);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered == "nan" || lowered == "inf" || lowered == "infinity";
}

} // namespace

std::optional<std::string> quote_unreadable_numbers(std::string_view text, std::vector<std::size_t>* rescued) {
    std::string out;
    out.reserve(text.size() + 16);
    bool changed = false;
    char before = 0; // the last character that is not white space, outside strings
    const auto is_digit = [](char d) { return d >= '0' && d <= '9'; };
    const auto ends_value = [](char d) {
        return d == ',' || d == '}' || d == ']' || d == ' ' || d == '\t' || d == '\r' || d == '\n';
    };
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '"') { // a string passes whole, escapes and all
            std::size_t end = at + 1;
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
            out.append(text.substr(at, end - at));
            at = end;
            before = '"';
            continue;
        }
        const bool value_place = before == ':' || before == '[' || before == ',';
        std::size_t end = at;
        if (static_cast<unsigned char>(c) >= 0x80 && value_place) {
            // Digits of another script (or any bare word that is not ASCII) are one value.
            while (end < text.size() && !ends_value(text[end])) ++end;
        } else if (number_char(c) || std::isalpha(static_cast<unsigned char>(c))) {
            while (end < text.size() &&
                   (number_char(text[end]) || text[end] == '_' || std::isalpha(static_cast<unsigned char>(text[end]))))
                ++end;
        }
        std::string_view word = text.substr(at, end - at);
        const bool numeric = !word.empty() && (word[0] == '-' || word[0] == '+' || is_digit(word[0]) ||
                                               (word[0] == '.' && word.size() > 1 && is_digit(word[1])));
        // "1,000" as a member's value is one number with its thousands marked, not two.
        if (numeric && before == ':')
            while (end + 3 < text.size() && text[end] == ',' && is_digit(text[end + 1]) && is_digit(text[end + 2]) &&
                   is_digit(text[end + 3]) && (end + 4 == text.size() || !is_digit(text[end + 4])) &&
                   (end + 4 == text.size() || text[end + 4] != '.'))
                end += 4;
        word = text.substr(at, end - at);
        const bool foreign = !word.empty() && static_cast<unsigned char>(word[0]) >= 0x80;
        const bool unreadable = (numeric && !json_number(word)) || not_a_number_word(word) || foreign;
        const bool too_big = numeric && !unreadable && std::isinf(std::strtod(std::string(word).c_str(), nullptr));
        if (unreadable || too_big) {
            if (rescued) rescued->push_back(out.size());
            out += '"';
            out.append(word);
            out += '"';
            changed = true;
            at = end;
            before = '"';
        } else if (end > at) {
            out.append(word);
            at = end;
            before = word.back();
        } else {
            out += c;
            ++at;
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') before = c;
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
        ReplySource source{it->of(reply), {}};
        std::optional<std::string> quoted;
        auto value = base::json::parse(source.text);
        if (!value) {
            // A number JSON does not allow is one bad value, not a lost reply.
            quoted = quote_unreadable_numbers(source.text, &source.rescued);
            if (quoted) {
                if (auto again = base::json::parse(*quoted)) {
                    value = std::move(again);
                    source.text = *quoted;
                }
            }
        }
        if (!value) {
            if (!first_failure) first_failure = std::move(value).error();
            continue;
        }
        normalize_envelope_tools(*value);
        auto envelope = read_envelope(*value, source);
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
    if (!answer) return BrainFailed{answer.error().text(), false, {}, {}};
    const std::string_view reply = base::trim(answer->text);
    if (reply.empty()) return BrainSilent{};
    auto envelope = BrainEnvelope::parse(reply);
    if (!envelope)
        return BrainFailed{"brain parse: " + envelope.error().message +
                               "; head: " + std::string(head_bytes(reply, kHeadBytes)),
                           true, answered_model(*answer, request), answer->usage};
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
