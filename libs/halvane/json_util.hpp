#pragma once
// Lenient readers for provider answers: a missing or mistyped field gives its
// default. Internal to the library (includes nlohmann).

#include <nlohmann/json.hpp>

#include "halvane/error.hpp"
#include "halvane/types.hpp"

#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace halvane::detail {

using nlohmann::json;

// Deeper documents are refused before they are read: copying, comparing and
// writing a JSON value recurse once per level, and a hostile answer of a few
// hundred kilobytes would otherwise overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The deepest nesting of arrays and objects in `text`, found without reading
// it as JSON (strings are skipped, nothing else is checked).
[[nodiscard]] std::size_t json_depth(std::string_view text);

struct JsonFault {
    bool too_deep = false;
    std::string message; // "JSON nested 300 levels deep, more than the 128 allowed" or the parser's own
};

// `text` as one JSON document (white space around it allowed).
[[nodiscard]] std::expected<json, JsonFault> read_json(std::string_view text);

// The member `key` of `v`, or null when `v` is not an object or lacks it.
[[nodiscard]] inline const json* member(const json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

[[nodiscard]] inline std::string text_or_empty(const json* v) {
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

[[nodiscard]] inline const std::string* text_ptr(const json* v) {
    return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// A count from a non-negative JSON integer, keeping its low 32 bits; anything
// else (missing, negative, fractional, another type) is 0.
[[nodiscard]] inline std::uint32_t count(const json* v) {
    if (v == nullptr) return 0;
    if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    if (v->is_number_integer()) {
        auto i = v->get<std::int64_t>();
        return i < 0 ? 0 : static_cast<std::uint32_t>(i);
    }
    return 0;
}

[[nodiscard]] inline std::uint32_t count(const json& obj, std::string_view key) { return count(member(obj, key)); }

// A sampling number; not finite is written as null.
[[nodiscard]] inline json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Reads text as one JSON value (white space around it allowed); {} when it
// does not read.
[[nodiscard]] inline json arguments_value(std::string_view text) {
    auto v = read_json(text);
    return v ? std::move(*v) : json::object();
}

[[nodiscard]] inline std::string compact(const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Why an answer could not be read: "openai: response error: JSON nested ..."
// when it nests too deep, else the parser's complaint after "openai decode: ".
[[nodiscard]] inline AiError read_failure(std::string_view provider, const JsonFault& fault) {
    return AiError::provider_error(std::string(provider) + (fault.too_deep ? ": response error: " : " decode: ") +
                                   fault.message);
}

// The "cache_control" a provider expects: one hour is the ephemeral cache with a ttl.
[[nodiscard]] inline json cache_control_wire(CacheControl mark) {
    return mark == CacheControl::Ephemeral ? json{{"type", "ephemeral"}} : json{{"type", "ephemeral"}, {"ttl", "1h"}};
}

// An error object in an answer whose status said success ({"error": {...}}
// or {"error": "text"}): the server failed after all, and says why.
[[nodiscard]] inline std::optional<AiError> error_object(const json& answer, std::string_view provider) {
    const json* err = member(answer, "error");
    if (err == nullptr || !(err->is_object() || err->is_string())) return std::nullopt;
    std::string message = err->is_string() ? err->get<std::string>() : text_or_empty(member(*err, "message"));
    if (message.empty()) message = "Unknown error";
    std::string type = text_or_empty(member(*err, "type"));
    return AiError::provider_error(std::string(provider) + ": " + (type.empty() ? "" : type + ": ") + message);
}

} // namespace halvane::detail
