#pragma once
// A JSON value that can sit in widely included headers: nlohmann is only
// forward-declared here. Code that looks inside includes <nlohmann/json.hpp>
// and uses get().

#include "base/error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace halvane {

class JsonValue {
public:
    JsonValue(); // null
    JsonValue(const nlohmann::json& value);
    JsonValue(nlohmann::json&& value);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    [[nodiscard]] static JsonValue object();
    [[nodiscard]] static base::Result<JsonValue> parse(std::string_view text);

    [[nodiscard]] const nlohmann::json& get() const { return *value_; }
    [[nodiscard]] nlohmann::json& get() { return *value_; }
    [[nodiscard]] bool is_object() const;
    [[nodiscard]] bool is_null() const;
    // Compact text, object keys in byte order.
    [[nodiscard]] std::string dump() const;

    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    std::unique_ptr<nlohmann::json> value_; // never null
};

} // namespace halvane
