#pragma once
// The kernel's own JSON reader, for the records it keeps on a machine's disk:
// strict JSON into a tree that keeps members in their written order, and each
// error as a phrase and the byte it was found at ("expected : at byte 5").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vortel_kernel::json {

struct Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>; // duplicate keys kept

struct Null {
    friend bool operator==(Null, Null) = default;
};

struct Value {
    using Data = std::variant<Null, bool, double, std::string, Array, Object>;
    Data data;

    // Declared here and defaulted in json.cpp: left implicit, clang works
    // them out while std::pair<std::string, Value> is being instantiated,
    // which needs them, and refuses the header.
    Value();
    Value(Data d);
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();


    [[nodiscard]] bool is_null() const { return std::holds_alternative<Null>(data); }
    [[nodiscard]] const bool* as_bool() const { return std::get_if<bool>(&data); }
    [[nodiscard]] const double* as_number() const { return std::get_if<double>(&data); }
    [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&data); }
    [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&data); }
    [[nodiscard]] const Object* as_object() const { return std::get_if<Object>(&data); }
    // The first member named `key` of an object; null for anything else.
    [[nodiscard]] const Value* get(std::string_view key) const;
    friend bool operator==(const Value&, const Value&) = default;
};

inline constexpr std::uint64_t kMaxDepth = 64;

// One whole document: whitespace around the value, nothing else after it.
[[nodiscard]] std::expected<Value, std::string> parse(std::string_view text);

// The document and the byte being read.
struct JsonCursor {
    std::string_view text;
    std::size_t at = 0;
};

// One value starting right at the cursor, which ends just past it.
[[nodiscard]] std::expected<Value, std::string> parse_value(JsonCursor& cursor, std::uint64_t depth);
// The cursor is on the opening quote.
[[nodiscard]] std::expected<std::string, std::string> parse_string(JsonCursor& cursor);
// The cursor is on the first of the four digits of a \u escape.
[[nodiscard]] std::expected<std::uint32_t, std::string> read_hex4(JsonCursor& cursor);

} // namespace vortel_kernel::json
