#include "base/toml.hpp"

#include <fmt/format.h>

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
        std::string text = std::move(out).str();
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
