#include "base/toml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>

namespace base::toml {
namespace {

std::string_view line_of(std::string_view text, std::size_t line) {
    std::size_t start = 0;
    for (std::size_t l = 1; l < line; ++l) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    auto end = text.find('\n', start);
    auto out = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    return out;
}

std::string describe(const ::toml::parse_error& e, std::string_view text) {
    const auto& at = e.source().begin;
    if (at.line == 0) return std::string(e.description());
    std::string number = std::to_string(at.line);
    std::string gutter(number.size(), ' ');
    std::size_t column = at.column == 0 ? 1 : at.column;
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}", at.line, column, gutter,
                       number, line_of(text, at.line), gutter, std::string(column - 1, ' '), e.description());
}

bool number_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
           c == '-' || c == '_';
}

// The shortest text that reads back as the same float, with ".0" when it
// would otherwise read as an integer; none for a token that is not exactly a
// finite float in that writer's form.
std::optional<std::string> shortest_float(std::string_view token) {
    if (token.find_first_of(".eE") == std::string_view::npos) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    char buf[32];
    auto written = std::to_chars(buf, buf + sizeof buf, value);
    std::string out(buf, written.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// toml++ built without <charconv> floats writes 17 significant digits, so a
// 32-bit 0.6 reads 0.60000002384185791. Rewrites every float in a value
// position (after "=", across the lines of an array) in its shortest form;
// keys, headers, strings, dates and integers are left as written.
std::string with_shortest_floats(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_value = false;
    int depth = 0;
    char last = '\n'; // the last character outside strings that was not a blank
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != c) j += (c == '"' && text[j] == '\\') ? 2 : 1;
            j = std::min(j + 1, text.size());
            out.append(text.substr(i, j - i));
            i = j;
            last = c;
            continue;
        }
        if (in_value && number_char(c) && !number_char(last) && (last == '=' || last == '[' || last == ',')) {
            std::size_t j = i;
            while (j < text.size() && number_char(text[j])) ++j;
            const auto token = text.substr(i, j - i);
            std::size_t next = text.find_first_not_of(" \t", j);
            const bool is_key = next != std::string_view::npos && text[next] == '=';
            auto shorter = is_key ? std::nullopt : shortest_float(token);
            out += shorter ? *shorter : std::string(token);
            last = token.back();
            i = j;
            continue;
        }
        if (c == '=') in_value = true;
        else if (in_value && (c == '[' || c == '{')) ++depth;
        else if (in_value && (c == ']' || c == '}')) --depth;
        else if (c == '\n' && depth <= 0) {
            in_value = false;
            depth = 0;
        }
        if (c != ' ' && c != '\t') last = c;
        out += c;
        ++i;
    }
    return out;
}

} // namespace

Result<Table> parse(std::string_view text) {
    try {
        return ::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        return fail(describe(e, text), std::string(kErrorCode));
    }
}

Result<std::string> render(const Table& table) {
    try {
        std::ostringstream out;
        out << ::toml::toml_formatter(table, ::toml::format_flags::allow_unicode_strings);
        std::string text = with_shortest_floats(std::move(out).str());
        if (!text.empty() && text.back() != '\n') text += '\n';
        return text;
    } catch (const std::exception& e) {
        return fail(e.what(), std::string(kErrorCode));
    }
}

json::Value to_json(const ::toml::node& node) {
    switch (node.type()) {
    case ::toml::node_type::table: {
        json::Value out = json::Value::object();
        for (const auto& [key, value] : *node.as_table()) out.set(std::string(key.str()), to_json(value));
        return out;
    }
    case ::toml::node_type::array: {
        json::Value out = json::Value::array();
        for (const auto& item : *node.as_array()) out.push_back(to_json(item));
        return out;
    }
    case ::toml::node_type::string: return json::Value(node.as_string()->get());
    case ::toml::node_type::integer: return json::Value(node.as_integer()->get());
    case ::toml::node_type::floating_point: return json::Value(node.as_floating_point()->get());
    case ::toml::node_type::boolean: return json::Value(node.as_boolean()->get());
    default: {
        std::ostringstream out;
        node.visit([&](const auto& v) { out << v; });
        return json::Value(std::move(out).str());
    }
    }
}

} // namespace base::toml
