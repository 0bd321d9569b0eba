/*
 * Builds request messages, writes tool schemas as JSON, and turns cache marks and finish reasons
 * into their text forms, with base64 and UUID helpers beside them. The message factories meet in
 * with_role, except for tool messages, which use other fields. A cache mark is stored inside a
 * message's options as JSON and read back from there, so the writing and reading functions must
 * agree on key names and tags. Schemas are written recursively, each level building its own
 * object.
 */
#include "halvane/types.hpp"

#include "halvane/json_util.hpp"


#include <array>
#include <cstdio>
#include <random>

namespace halvane {

using detail::json;

// Whatever is not Ephemeral comes out as "one_hour", so a new enumerator needs its own case here
// and a matching one in read_cache_control_tag, or the mark would read back as a different one.
std::string_view cache_control_tag(CacheControl mark) {
    return mark == CacheControl::Ephemeral ? "ephemeral" : "one_hour";
}

std::optional<CacheControl> read_cache_control_tag(const JsonValue& type) {
    const auto* t = detail::text_ptr(&type.get());
    if (t == nullptr) return std::nullopt;
    if (*t == "ephemeral") return CacheControl::Ephemeral;
    if (*t == "one_hour") return CacheControl::OneHour;
    return std::nullopt;
}

std::vector<ToolUse> ContentBlock::tool_uses(const std::vector<ContentBlock>& content) {
    std::vector<ToolUse> out;
    for (const auto& b : content)
        if (const auto* u = b.as<ToolUse>()) out.push_back(*u);
    return out;
}

std::string ContentBlock::joined_text(const std::vector<ContentBlock>& content) {
    std::string out;
    for (const auto& b : content)
        if (const auto* t = b.as<Text>()) out += t->text;
    return out;
}

namespace {
RequestMessage with_role(Role role, std::vector<ContentBlock> content) {
    RequestMessage m;
    m.role = role;
    m.content = std::move(content);
    return m;
}
} // namespace

RequestMessage RequestMessage::system(std::string text) { return with_role(Role::System, {ContentBlock::text(std::move(text))}); }
RequestMessage RequestMessage::user(std::string text) { return with_role(Role::User, {ContentBlock::text(std::move(text))}); }
RequestMessage RequestMessage::user(std::vector<ContentBlock> content) { return with_role(Role::User, std::move(content)); }
RequestMessage RequestMessage::assistant(std::string text) {
    return with_role(Role::Assistant, {ContentBlock::text(std::move(text))});
}
RequestMessage RequestMessage::assistant(std::vector<ContentBlock> content) {
    return with_role(Role::Assistant, std::move(content));
}
// The result goes into tool_content and the block list stays empty, so text() on a tool message
// gives an empty string.
RequestMessage RequestMessage::tool(std::string tool_call_id, std::string content, bool is_error) {
    RequestMessage m;
    m.role = Role::Tool;
    m.tool_call_id = std::move(tool_call_id);
    m.tool_content = std::move(content);
    m.is_error = is_error;
    return m;
}

RequestMessage RequestMessage::with_cache_control(CacheControl mark) && {
    // Options that are not an object cannot hold a key, so they are replaced by an empty object
    // and their old value is lost. An object keeps its other settings.
    if (!options.is_object()) options = JsonValue::object();
    options.get()["cacheControl"] = json{{"type", cache_control_tag(mark)}};
    // The message is moved out, so the one this was called on must not be read afterwards.
    return std::move(*this);
}

RequestMessage RequestMessage::with_cache_control(CacheControl mark) const& {
    RequestMessage copy = *this;
    // The std::move selects the && overload, which edits the copy in place. Without it the call
    // would pick this const& overload again and recurse without end.
    return std::move(copy).with_cache_control(mark);
}

std::optional<CacheControl> RequestMessage::cache_mark() const {
    const json* mark = detail::member(options.get(), "cacheControl");
    if (mark == nullptr) return std::nullopt;
    const json* type = detail::member(*mark, "type");
    if (type == nullptr) return std::nullopt;
    return read_cache_control_tag(JsonValue(*type));
}

// The tests here ask whether an optional is set, not whether it holds anything, so a property with
// a set but empty map or list still gets its key. Nested objects and array elements go through
// this same method, to whatever depth the schema has.
JsonValue PropertySchema::to_json() const {
    json out = json::object();
    out["type"] = type;
    if (description) out["description"] = *description;
    if (enum_values) out["enum"] = *enum_values;
    if (items) out["items"] = std::move(items->to_json().get());
    if (properties) {
        json props = json::object();
        for (const auto& [name, schema] : *properties) props[name] = std::move(schema.to_json().get());
        out["properties"] = std::move(props);
    }
    if (required) out["required"] = *required;
    if (default_value) out["default"] = default_value->get();
    return out;
}

JsonValue ToolParameters::to_json() const {
    json out = json::object();
    out["type"] = type;
    if (description) out["description"] = *description;
    // Unlike a property, the top level leaves out an empty map or list.
    if (!properties.empty()) {
        json props = json::object();
        for (const auto& [name, schema] : properties) props[name] = std::move(schema.to_json().get());
        out["properties"] = std::move(props);
    }
    if (!required.empty()) out["required"] = required;
    if (additional_properties) out["additionalProperties"] = *additional_properties;
    return out;
}

std::string_view finish_reason_text(FinishReason reason) {
    switch (reason) {
    case FinishReason::Stop: return "stop";
    case FinishReason::Length: return "length";
    case FinishReason::ToolCalls: return "tool_call";
    case FinishReason::ContentFilter: return "content_filter";
    case FinishReason::Error: return "error";
    case FinishReason::Other: return "unknown";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast. Leaving out a
    // default case lets compilers warn when a new enumerator is not handled above.
    return "unknown";
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes takes four characters: 0 bytes give 0, 1 to 3 give 4, and
    // 4 give (4 + 2) / 3 * 4 = 8. The writes below fill this size exactly, so they need no bounds
    // check.
    out.resize((bytes.size() + 2) / 3 * 4);
    // Plain char may be signed, and a byte of 0x80 or more would then spread its sign bit over the
    // rest of v.
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0, o = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    // One byte left gives 8 bits, spread over two characters and padded with two "=". For "M"
    // (77), v >> 18 is 19, "T", and the next six bits are 16, "Q", so the result is "TQ==". Two
    // bytes left give three characters and one "=".
    if (n - i == 1) {
        std::uint32_t v = p[i] << 16;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (n - i == 2) {
        std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = '=';
    }
    return out;
}

std::string new_uuid() {
    std::array<unsigned char, 16> b{};
    // The standard library's device reads the system's generator.
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
    // The version and variant bits are fixed after the random fill, which would overwrite them
    // otherwise. Byte 6 gets the high digit 4 (0xff becomes 0x4f) and byte 8 the top bits 10 (0xff
    // becomes 0xbf), leaving 122 random bits.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 hyphens and the closing null.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

} // namespace halvane
