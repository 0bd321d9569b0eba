#include "halvane/json.hpp"

#include <nlohmann/json.hpp>

namespace halvane {

JsonValue::JsonValue() : value_(std::make_unique<nlohmann::json>()) {}
JsonValue::JsonValue(const nlohmann::json& value) : value_(std::make_unique<nlohmann::json>(value)) {}
JsonValue::JsonValue(nlohmann::json&& value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other) : value_(std::make_unique<nlohmann::json>(*other.value_)) {}
// A moved-from value stays usable (null), as the "never null" rule asks.
JsonValue::JsonValue(JsonValue&& other) noexcept
    : value_(std::make_unique<nlohmann::json>(std::move(*other.value_))) {}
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

base::Result<JsonValue> JsonValue::parse(std::string_view text) {
    try {
        return JsonValue(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& e) {
        return base::fail(std::string("the text is not valid JSON: ") + e.what(), "json_parse");
    }
}

bool JsonValue::is_object() const { return value_->is_object(); }
bool JsonValue::is_null() const { return value_->is_null(); }
std::string JsonValue::dump() const { return value_->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

bool operator==(const JsonValue& a, const JsonValue& b) { return *a.value_ == *b.value_; }

} // namespace halvane
