/*
 * Wraps a heap-held nlohmann value and guards the way text becomes one. JsonValue::parse goes
 * through detail::read_json, which measures nesting with json_depth before the parser runs and
 * turns parser exceptions into a JsonFault. Copies are deep, so two JsonValues never share a
 * document.
 */
#include "halvane/json.hpp"
#include "halvane/json_util.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace halvane {

JsonValue::JsonValue() : value_(std::make_unique<nlohmann::json>()) {}
JsonValue::JsonValue(const nlohmann::json& value) : value_(std::make_unique<nlohmann::json>(value)) {}
JsonValue::JsonValue(nlohmann::json&& value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other) : value_(std::make_unique<nlohmann::json>(*other.value_)) {}
// A moved-from value stays usable (null), as the "never null" rule asks.
JsonValue::JsonValue(JsonValue&& other) noexcept
    : value_(std::make_unique<nlohmann::json>(std::move(*other.value_))) {}
// Assigns into the document already held, so the pointer stays set and references from get()
// remain bound to this value.
JsonValue& JsonValue::operator=(const JsonValue& other) {
    *value_ = *other.value_;
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    *value_ = std::move(*other.value_);
    return *this;
}
JsonValue::~JsonValue() = default;

JsonValue JsonValue::object() { return JsonValue(nlohmann::json::object()); }

// Text nested too deeply and text that is malformed both end up under the "json_parse" code; the
// message tells them apart.
base::Result<JsonValue> JsonValue::parse(std::string_view text) {
    auto v = detail::read_json(text);
    if (!v) return base::fail("the text is not valid JSON: " + v.error().message, "json_parse");
    return JsonValue(std::move(*v));
}

bool JsonValue::is_object() const { return value_->is_object(); }
bool JsonValue::is_null() const { return value_->is_null(); }
// Invalid UTF-8 in a string is written as the replacement character; nlohmann's default would
// throw.
std::string JsonValue::dump() const { return value_->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

bool operator==(const JsonValue& a, const JsonValue& b) { return *a.value_ == *b.value_; }

namespace detail {

// Counts brackets outside strings without validating: `{"a":["]"]}` gives 2, as the quoted bracket
// is skipped. An unclosed string ends the count, and malformed text is left for the parser to
// reject.
std::size_t json_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        char c = *p++;
        if (c == '"') {
            // To the closing quote, stepping over escaped characters.
            for (;;) {
                const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p));
                if (q == nullptr) return deepest;
                const char* quote = static_cast<const char*>(q);
                // A quote after an odd run of backslashes is escaped, so the search goes on; after
                // an even run, as in `"a\\"`, it closes the string.
                std::size_t slashes = 0;
                while (quote - slashes > p && quote[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\')
                    ++slashes;
                p = quote + 1;
                if (slashes % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            // Mismatched brackets count alike, and a closer at depth 0 is ignored, which keeps the
            // unsigned count from wrapping.
            if (++depth > deepest) deepest = depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::expected<json, JsonFault> read_json(std::string_view text) {
    // Checked first so that no document is built from over-deep text; the `true` in the fault
    // marks this case.
    if (std::size_t depth = json_depth(text); depth > kMaxJsonDepth)
        return std::unexpected(
            JsonFault{true, fmt::format("JSON nested {} levels deep, more than the {} allowed", depth, kMaxJsonDepth)});
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        return std::unexpected(JsonFault{false, e.what()});
    }
}

} // namespace detail

} // namespace halvane
