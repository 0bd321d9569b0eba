/*
 * Finds the JSON objects in a model's free-form reply, parses them and reads their fields into
 * typed verdicts. Most readers take the latest object that has their key; the ambient reader goes
 * back until one fits, and the destructive reader stops at the first object that says true. Flags
 * and scores are read loosely, except "speak", which has to be a real boolean. Nothing here keeps
 * state between calls, and an empty optional means that no usable verdict was found.
 */
#include "daemon/turn/gate_parse.hpp"

#include "base/text.hpp"
#include "daemon/brain/spans.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

namespace tallowin::daemon {
namespace {

using base::json::Value;

constexpr std::array<std::string_view, 6> kForceWords{"y", "1", "yes", "true", "force", "respond"};
constexpr std::array<std::string_view, 5> kKeepWords{"y", "1", "yes", "true", "keep"};
constexpr std::array<std::string_view, 5> kDestructiveWords{"y", "1", "yes", "true", "destructive"};
constexpr float kDefaultSalience = 0.4f;
constexpr float kDefaultConfidence = 0.5f;

template <std::size_t N>
bool word_means_true(std::string_view text, const std::array<std::string_view, N>& words) {
    // Trimmed and lowered before the lookup, so " YES " matches "yes". A word outside the list,
    // such as "maybe", is a plain false and not a missing answer.
    const std::string word = platform::text::ascii_lower(base::trim(text));
    return std::ranges::find(words, word) != words.end();
}

// A boolean as is, a number by being non-zero, a string by the word list; none otherwise.
template <std::size_t N>
std::optional<bool> loose_flag(const Value& v, const std::array<std::string_view, N>& words) {
    if (auto b = v.as_bool()) return *b;
    if (auto d = v.as_f64()) return *d != 0.0;
    if (const auto* s = v.as_string()) return word_means_true(*s, words);
    return std::nullopt;
}

// A number, or a string holding a decimal number; `fallback` otherwise. Kept within 0..1.
float unit_value(const Value* v, float fallback) {
    float out = fallback;
    if (v) {
        if (auto d = v->as_f64()) {
            out = static_cast<float>(*d);
        } else if (const auto* s = v->as_string()) {
            std::string_view text = base::trim(*s);
            // std::from_chars takes no leading plus, so "+0.8" is read from its "0.8".
            std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
            // std::from_chars also reads words such as "inf" and "nan"; asking for a digit, a
            // point or a minus first keeps those bare words out. The minus counts only when no
            // plus was cut off, so "+-1" falls back.
            const bool numeric_start =
                !digits.empty() && (std::isdigit(static_cast<unsigned char>(digits[0])) || digits[0] == '.' ||
                                    (digits[0] == '-' && text == digits));
            double d = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
            // The number must fill the whole text: "0.8 high" stops early and leaves the fallback
            // in place.
            if (numeric_start && ec == std::errc() && end == digits.data() + digits.size())
                out = static_cast<float>(d);
        }
    }
    // Applies to numbers and strings alike: 80 becomes 1.0 and -0.2 becomes 0.0.
    return std::clamp(out, 0.0f, 1.0f);
}

std::string reason_of(const Value& object) {
    const Value* reason = object.find("reason");
    // A missing or non-string reason gives an empty one and does not spoil the verdict, unlike in
    // read_ambient_verdict.
    if (reason && reason->is_string()) return *reason->as_string();
    return {};
}

// The latest span that parses as an object holding `key`.
std::optional<Value> latest_with_key(std::string_view reply, std::string_view key) {
    const auto spans = find_json_objects(reply);
    // Read from the back, so a final answer wins over drafts before it. Only the key's presence is
    // tested: a last object with a null value is returned, and earlier ones are not looked at.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        auto value = base::json::parse(it->of(reply));
        if (value && value->is_object() && value->find(key)) return std::move(*value);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> parse_summary_reply(std::string_view reply) {
    auto object = latest_with_key(reply, "summary");
    if (!object) return std::nullopt;
    // find() cannot give null here, because latest_with_key returns only objects that hold the
    // key.
    const auto* text = object->find("summary")->as_string();
    if (!text) return std::nullopt;
    std::string_view trimmed = base::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

namespace gate {

std::optional<ForceVerdict> parse_force_reply(std::string_view reply) {
    auto object = latest_with_key(reply, "force");
    if (!object) return std::nullopt;
    auto force = loose_flag(*object->find("force"), kForceWords);
    if (!force) return std::nullopt;
    return ForceVerdict{*force, reason_of(*object)};
}

std::optional<AmbientVerdict> read_ambient_verdict(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    const Value* speak = value.find("speak");
    if (!speak || !speak->as_bool()) return std::nullopt;
    AmbientVerdict verdict{*speak->as_bool(), {}};
    if (const Value* reason = value.find("reason")) {
        // A reason of the wrong type rejects the whole object, so parse_ambient_reply goes on to
        // an earlier one.
        if (!reason->is_string()) return std::nullopt;
        verdict.reason = *reason->as_string();
    }
    return verdict;
}

std::optional<AmbientVerdict> parse_ambient_reply(std::string_view reply) {
    const auto spans = find_json_objects(reply);
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        auto value = base::json::parse(it->of(reply));
        if (!value) continue;
        if (auto verdict = read_ambient_verdict(*value)) return verdict;
    }
    return std::nullopt;
}

std::optional<MemoryVerdict> parse_memory_reply(std::string_view reply) {
    auto object = latest_with_key(reply, "keep");
    if (!object) return std::nullopt;
    MemoryVerdict verdict;
    // The key is known to be there; a value that is null, a list or an object counts as keep, in
    // line with memories being kept when in doubt.
    verdict.keep = loose_flag(*object->find("keep"), kKeepWords).value_or(true);
    verdict.salience = unit_value(object->find("salience"), kDefaultSalience);
    verdict.reason = reason_of(*object);
    return verdict;
}

std::optional<bool> destructive_flag(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    const Value* flag = value.find("destructive");
    if (!flag) return std::nullopt;
    return loose_flag(*flag, kDestructiveWords);
}

std::optional<DestructiveVerdict> parse_destructive_reply(std::string_view reply) {
    std::optional<Value> chosen;
    bool chosen_true = false;
    // Read from the front, unlike the other readers. With flags false, true, false it stops at the
    // second object; with false, false it ends on the last. An object without a usable flag never
    // replaces one already chosen.
    for (const Span& span : find_json_objects(reply)) {
        auto value = base::json::parse(span.of(reply));
        if (!value) continue;
        auto flag = destructive_flag(*value);
        if (!flag) continue;
        // The first destructive object wins; else the last usable one.
        chosen = std::move(*value);
        chosen_true = *flag;
        if (chosen_true) break;
    }
    if (!chosen) return std::nullopt;
    DestructiveVerdict verdict;
    verdict.destructive = chosen_true;
    // Confidence and reason come from the same object as the flag, so they always describe the
    // verdict that was chosen.
    verdict.confidence = unit_value(chosen->find("confidence"), kDefaultConfidence);
    verdict.reason = reason_of(*chosen);
    return verdict;
}

} // namespace gate
} // namespace tallowin::daemon
